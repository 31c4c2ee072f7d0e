/*
 * Drives a whole HistoryViewModel over a song store under virtual time, covering paging, search,
 * day and station filters, merging of announced entries and the choice of the listen link. Tests
 * write through the container's main context, set filters on the model, then start a load with
 * reload, requery or scheduleSearch and wait for it before reading entries or rows. The fixture
 * counts load starts through the changed signal. The last test stands apart: it builds its own
 * store and models and overwrites part of the file between two searches.
 */
#include "Tavelo/history/HistoryViewModel.h"
#include "Tavelo/history/HistoryPresentation.h"

#include "Tavelo/model/Notifications.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/Tavelo/history/HistoryTestTimes.h"
#include "Platform/text/Calendar.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unordered_set>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

using test::berlin;

// Gives each test its own settings file and store directory. The model holds the addresses of
// defaults_ and center, so both are declared before it and are destroyed after the fixture lets go
// of it. The InBerlin base covers the lifetime of all members.
class HistoryViewModelTest : public ::testing::Test, private test::InBerlin {
protected:
    HistoryViewModelTest()
        : defaults_(fs::path(std::getenv("XDG_CONFIG_HOME")) / ("browser-" + std::to_string(counter_++) + ".json")) {
        // counter_ was already raised in the initialiser above, so the first test pairs
        // browser-0.json with browser-store-1. Clearing the directory removes songs left by an
        // earlier run.
        const fs::path dir = fs::path(std::getenv("HOME")) / ("browser-store-" + std::to_string(counter_));
        fs::remove_all(dir);
        container = makeSongHistoryContainer(dir);
        HistoryViewModel::Dependencies deps;
        deps.defaults = &defaults_;
        // Reads the member at the time of the call, so a test can change spotifyInstalled after
        // the model exists.
        deps.isSpotifyInstalled = [this] { return spotifyInstalled; };
        deps.spotifySearchURL = [](const std::optional<std::string>&, const std::optional<std::string>& artist,
                                   const std::optional<std::string>& title) -> std::optional<std::string> {
            if (artist->empty() && title->empty()) return std::nullopt;
            return "https://open.spotify.com/search/" + *artist;
        };
        deps.center = &center;
        model = HistoryViewModel::create(std::move(deps));
        model->setContainer(container);
        vt.clock().setWallNow(berlin(2026, 6, 15, 12, 0));
        // isLoading is announced when it changes either way; checking its value counts the starts
        // of loads and not their ends.
        token_ = model->changed.connect([this](std::string_view name) {
            if (name == "isLoading" && model->isLoading()) ++queries;
        });
    }

    // Stores an entry behind the model's back: nothing is announced, so the model sees it only
    // after a load or through applyUpdatedEntry with the returned id.
    SongHistoryEntryID add(const std::string& title, rt::WallTime at, const std::string& station = "Radio",
                           const std::string& artist = "Artist") {
        SongHistoryEntry e;
        e.title = title;
        e.artist = artist;
        e.stationName = station;
        e.timestamp = at;
        return *container->mainContext().insert(e);
    }
    // The assertion leaves only this function on a timeout. The test is marked as failed but
    // carries on with whatever is loaded.
    void settle() { ASSERT_TRUE(test::pumpUntil(vt, [&] { return !model->isLoading(); })); }
    // The titles of the rows the tab shows, section by section.
    std::vector<std::string> rowTitles() const {
        std::vector<std::string> out;
        for (const auto& section : model->rowSections())
            for (const auto& row : section.second) out.push_back(row.entry.title);
        return out;
    }
    // The loaded entries in their order, before folding: a repeat that rowTitles hides inside a
    // stack has its own line here.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& e : model->entries()) out.push_back(e.title);
        return out;
    }

    // Shared by all tests of the process, which keeps their file names apart.
    static inline int counter_ = 0;
    rt::VirtualTime vt;
    foundation::SettingsStore defaults_;
    std::shared_ptr<SongHistoryContainer> container;
    rt::NotificationCenter center;
    std::shared_ptr<HistoryViewModel> model;
    rt::Connection token_;
    bool spotifyInstalled = false;
    int queries = 0;
};

TEST_F(HistoryViewModelTest, PagesOfAHundredNewestFirst) {
    struct Case {
        int count;
        std::vector<std::size_t> loaded;  // after each load
        std::vector<bool> more;
    };
    // Exactly 100 songs show the edge: the full first page leaves canLoadMore true, and only the
    // second load, which brings nothing, turns it off. An empty store is finished after one load.
    const Case cases[] = {{250, {100, 200, 250}, {true, true, false}}, {100, {100, 100}, {true, false}}, {0, {0}, {false}}};
    for (const auto& c : cases) {
        // The cases share one store, so the songs of the previous case have to go first.
        ASSERT_TRUE(container->mainContext().database().exec("DELETE FROM SongHistoryEntry"));
        // Pairs share a timestamp: the order then follows the id.
        for (int i = 0; i < c.count; ++i) add("Song " + std::to_string(i), berlin(2026, 6, 1, 0, 0) + minutes(i / 2));
        model->reload();
        settle();
        // Step 0 checks the reload above; each later step loads one more page first.
        for (std::size_t step = 0; step < c.loaded.size(); ++step) {
            if (step > 0) {
                model->loadMore();
                settle();
            }
            EXPECT_EQ(model->entries().size(), c.loaded[step]) << c.count << " step " << step;
            EXPECT_EQ(model->canLoadMore(), c.more[step]) << c.count << " step " << step;
        }
        EXPECT_TRUE(model->hasLoadedOnce());
        const auto& entries = model->entries();
        // Strictly descending by time and then by id, which also rules out an entry listed twice
        // across a page boundary.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            EXPECT_TRUE(entries[i - 1].timestamp > entries[i].timestamp ||
                        (entries[i - 1].timestamp == entries[i].timestamp && entries[i - 1].id > entries[i].id));
        }
    }
}

TEST_F(HistoryViewModelTest, ADeleteAndANewSongBetweenPagesListEachVisibleEntryOnce) {
    for (int i = 0; i < 150; ++i) add("Song " + std::to_string(i), berlin(2026, 6, 1, 0, 0) + minutes(i));
    model->reload();
    settle();
    ASSERT_EQ(model->entries().size(), 100u);
    // A copy, not a reference, because deleting changes the list it comes from.
    const SongHistoryEntry deleted = model->entries()[10];
    std::vector<std::optional<SongHistoryEntryID>> posts;
    auto token = center.addObserver(notification::songHistoryUpdated,
                                    [&](const rt::Notification& n) { posts.push_back(notificationEntryID(n)); });
    model->deleteEntry(deleted);
    // A delete posts exactly one update, and that carries no entry id.
    EXPECT_EQ(posts, std::vector<std::optional<SongHistoryEntryID>>{std::nullopt});
    // The clock stands at noon on 15 June, later than all the songs above, so this entry belongs
    // at the front.
    const auto fresh = add("Fresh", vt.clock().wallNow());
    model->applyUpdatedEntry(fresh);
    EXPECT_EQ(model->entries().front().title, "Fresh");
    model->loadMore();
    settle();
    std::unordered_set<SongHistoryEntryID> ids;
    for (const auto& e : model->entries()) EXPECT_TRUE(ids.insert(e.id).second) << e.title;
    // 99 songs left of the first page, the fresh one and 50 from the second page make 150.
    EXPECT_EQ(ids.size(), 150u);
    EXPECT_FALSE(ids.contains(deleted.id));
    // Deleting hides the entry; its record can still be read from the store.
    EXPECT_TRUE(container->mainContext().entry(deleted.id)->isHidden);
}

TEST_F(HistoryViewModelTest, SearchIgnoresCaseAndAccentsAndTakesEveryCharacterLiterally) {
    const auto t = berlin(2026, 6, 1, 0, 0);
    add("Café del Mar", t);
    add("100% Pure", t + 1min);
    add("Under_score", t + 2min);
    add("It's \"Quoted\"", t + 3min);
    add("Back\\slash", t + 4min);
    add("Plain", t + 5min, "Café Station");
    add("Other", t + 6min, "Radio", "Ça Ira");
    struct Case {
        const char* term;
        std::vector<std::string> found;
    };
    // Newest first, so the reverse of the order in which they were added.
    const std::vector<std::string> all{"Other",       "Plain",        "Back\\slash", "It's \"Quoted\"",
                                       "Under_score", "100% Pure", "Café del Mar"};
    // Percent and underscore would be wildcards in a LIKE pattern, and the quotes and the
    // backslash test escaping. Station names are not searched: "Plain" plays on Café Station, yet
    // neither "cafe" nor "Station" finds it. " ca " reaches "Other" through its artist, Ça Ira.
    const Case cases[] = {
        {"CAFE", {"Café del Mar"}},  {"cafe", {"Café del Mar"}},    {"%", {"100% Pure"}},
        {"_", {"Under_score"}},      {"\"", {"It's \"Quoted\""}},  {"'", {"It's \"Quoted\""}},
        {"\\", {"Back\\slash"}},     {"  \t", all},                {"Station", {}},
        {" ca ", {"Other", "Café del Mar"}},  // artists are searched, the term trimmed
    };
    for (const auto& c : cases) {
        model->setSearchText(c.term);
        model->requery();
        settle();
        EXPECT_EQ(titles(), c.found) << "'" << c.term << "'";
        // This holds for the term of blanks too, although it is trimmed to nothing and lists every
        // song.
        EXPECT_TRUE(model->isFiltering());
    }
}

TEST_F(HistoryViewModelTest, DaysAreExactCalendarDays) {
    // 2026-03-29 has 23 hours in Berlin.
    add("Before", berlin(2026, 3, 28, 23, 59));
    add("Start", berlin(2026, 3, 29, 0, 0));
    add("End", berlin(2026, 3, 30, 0, 0) - 1s);
    add("After", berlin(2026, 3, 30, 0, 0));
    // The day ends at the next local midnight. Counting 24 hours from its start would reach 01:00
    // on 30 March and wrongly let "After" in.
    model->setSelectedDates({berlin(2026, 3, 29, 0, 0)});
    model->requery();
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"End", "Start"}));

    // Monday and Friday of one week: full pages of only those days.
    ASSERT_TRUE(container->mainContext().database().exec("DELETE FROM SongHistoryEntry"));
    for (unsigned day = 1; day <= 5; ++day) {
        for (int i = 0; i < 60; ++i) add("Day " + std::to_string(day), berlin(2026, 6, day, 8, 0) + minutes(i));
    }
    // Two days of 60 songs make 120, a page of 100 and one of 20. Had the page been cut before the
    // day filter, it would have held 60 songs of 5 June and 40 of 4 June, and only 60 would
    // remain.
    model->setSelectedDates({berlin(2026, 6, 1, 0, 0), berlin(2026, 6, 5, 0, 0)});
    model->requery();
    settle();
    EXPECT_EQ(model->entries().size(), 100u);
    EXPECT_TRUE(model->canLoadMore());
    model->loadMore();
    settle();
    EXPECT_EQ(model->entries().size(), 120u);
    EXPECT_FALSE(model->canLoadMore());
    for (const auto& e : model->entries()) EXPECT_TRUE(e.title == "Day 1" || e.title == "Day 5") << e.title;
}

TEST_F(HistoryViewModelTest, TheEmptyStateShowsOnlyForAnEmptyStoreWithoutAFilter) {
    const auto face = [&] {
        return historyview::face(model->hasLoadedOnce(), model->entries().empty(), model->isLoading(),
                                 model->isFiltering());
    };
    // There are no entries yet, but nothing has been loaded either, so the view must not claim
    // that the history is empty.
    EXPECT_EQ(face(), historyview::Face::list);  // before the first page
    model->reload();
    settle();
    EXPECT_EQ(face(), historyview::Face::empty);
    // A search of spaces is still a search: the list (without rows), no empty state.
    model->setSearchText("   ");
    model->scheduleSearch();
    // Exactly the pause that scheduleSearch waits before it queries.
    vt.advance(300ms);
    settle();
    EXPECT_TRUE(model->entries().empty());
    EXPECT_EQ(face(), historyview::Face::list);
    // The reload below queries at once with the cleared text, without going through the search
    // pause.
    model->setSearchText("");
    add("Song", berlin(2026, 6, 15, 11, 0));
    model->reload();
    settle();
    EXPECT_EQ(face(), historyview::Face::list);
    EXPECT_EQ(titles(), std::vector<std::string>{"Song"});
}

TEST_F(HistoryViewModelTest, TypingQueriesOnceAfterAPause) {
    add("Song", berlin(2026, 6, 1, 0, 0));
    // The texts arrive at 0, 100 and 200 ms, and the loop ends at 300 ms. If a new text did not
    // restart the wait, the first one would already have queried by then.
    for (const char* text : {"s", "so", "son"}) {
        model->setSearchText(text);
        model->scheduleSearch();
        vt.advance(100ms);
    }
    EXPECT_EQ(queries, 0);
    // Now at 499 ms, one short of 300 ms after the last text at 200; the next step reaches 500 and
    // starts the single query.
    vt.advance(199ms);
    EXPECT_EQ(queries, 0);
    vt.advance(1ms);
    EXPECT_EQ(queries, 1);
    settle();
    EXPECT_EQ(titles(), std::vector<std::string>{"Song"});
    // No wait left over from the earlier texts fires later.
    vt.advance(1s);
    EXPECT_EQ(queries, 1);
}

TEST_F(HistoryViewModelTest, AResetDuringALoadDropsTheOldPage) {
    add("Alpha", berlin(2026, 6, 1, 0, 0));
    add("Bravo", berlin(2026, 6, 1, 0, 1));
    model->setSearchText("alpha");
    model->requery();
    // There is no settle in between, so the second query starts before the result of the first has
    // been taken in. Its page must not end up in the list, whichever finishes first.
    model->setSearchText("bravo");
    model->requery();
    settle();
    EXPECT_EQ(titles(), std::vector<std::string>{"Bravo"});
    // The second requery starts its own load instead of waiting for the running one.
    EXPECT_EQ(queries, 2);
}

TEST_F(HistoryViewModelTest, FilterListsAndVanishedSelections) {
    const auto t = berlin(2026, 6, 10, 9, 0);
    // "radio" and "Radio" differ only in case and count as two stations; a song without a station
    // name adds an empty entry to the list.
    add("1", t, "radio");
    add("2", t + 1min, "Radio");
    add("3", t + 2min, "");
    add("4", berlin(2026, 6, 12, 23, 30), "Zeta");
    const auto hidden = add("5", t, "Hidden Station");
    ASSERT_TRUE(container->mainContext().setHidden(hidden));
    SongHistoryEntry unprocessed;
    unprocessed.stationName = "Unprocessed";
    // Like the hidden entry, an unprocessed one must offer neither its station nor its day as a
    // filter.
    unprocessed.processed = false;
    unprocessed.timestamp = berlin(2026, 6, 1, 9, 0);
    container->mainContext().insert(unprocessed);

    // "Gone" has no songs, and neither has 11 June. Both selections should vanish once the filter
    // lists are known, while the other two stay.
    model->setSelectedStations({"Radio", "Gone"});
    model->setSelectedDates({berlin(2026, 6, 12, 0, 0), berlin(2026, 6, 11, 0, 0)});
    model->reload();
    settle();
    // The filter lists can arrive after the page that settle waits for, so virtual time is moved
    // on by 50 ms per check until they are there.
    ASSERT_TRUE(test::pumpUntil(vt, [&] {
        vt.advance(50ms);
        return !model->availableStations().empty();
    }));
    // Sorted by character code: the empty name first, then capitals before small letters. The days
    // below run the other way, newest first, each given as its local midnight.
    EXPECT_EQ(model->availableStations(), (std::vector<std::string>{"", "Radio", "Zeta", "radio"}));
    EXPECT_EQ(model->availableDates(), (std::vector<rt::WallTime>{berlin(2026, 6, 12, 0, 0), berlin(2026, 6, 10, 0, 0)}));
    EXPECT_EQ(model->selectedStations(), std::set<std::string>{"Radio"});
    EXPECT_EQ(model->selectedDates(), std::set<rt::WallTime>{berlin(2026, 6, 12, 0, 0)});
    // Toggling the two surviving selections removes them. Were a vanished one still kept, the
    // model would go on filtering.
    model->toggleStation("Radio");
    model->toggleDate(berlin(2026, 6, 12, 0, 0));
    EXPECT_FALSE(model->isFiltering());
}

TEST_F(HistoryViewModelTest, AnAnnouncedEntryIsMergedByItsFilters) {
    const auto t = berlin(2026, 6, 1, 10, 0);
    add("Old", t - 1h);
    const auto same = add("Same Time", t);
    // "Old" by "Artist" contains no e, so the search leaves it out and a single entry is loaded.
    model->setSearchText("e");
    model->reload();
    settle();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Same Time"}));

    // Equal timestamp: after the loaded one.
    model->applyUpdatedEntry(add("Equal", t));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Same Time", "Equal"}));
    // Excluded by the search: left out.
    model->applyUpdatedEntry(add("Xyz", t + 1h));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Same Time", "Equal"}));
    // Already loaded: replaced in place even though it no longer matches.
    ASSERT_TRUE(container->mainContext().database().exec("UPDATE SongHistoryEntry SET title = 'Qqq' WHERE title = 'Same Time'"));
    // The title was changed directly in the store, so the model learns of it only through this
    // call.
    model->applyUpdatedEntry(same);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Qqq", "Equal"}));
    // The rows have to follow the replaced entry, not just the list of entries.
    EXPECT_EQ(rowTitles(), titles());
    // Changed in the store without a word: a reload shows the stored text.
    ASSERT_TRUE(container->mainContext().database().exec("UPDATE SongHistoryEntry SET title = 'Eee' WHERE title = 'Equal'"));
    model->reload();
    settle();
    // The reload applies the search again: "Qqq" drops out, and "Eee" must replace the text of the
    // row built earlier for the same id.
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Eee"}));
    // The same id as before, but it is no longer loaded and does not match the search, so this
    // time it is left out.
    model->applyUpdatedEntry(same);
    // Unknown: nothing.
    model->applyUpdatedEntry(SongHistoryEntryID{999999});
    EXPECT_EQ(titles(), (std::vector<std::string>{"Eee"}));
}

TEST_F(HistoryViewModelTest, TheListenLinkIsAlwaysAWebAddress) {
    struct Case {
        const char* name;
        std::optional<std::string> shazam, music;
        std::optional<std::string> service;
        bool installed;
        std::optional<std::string> expected;
    };
    // A candidate that is no web address is passed over for the next one, and if none is left the
    // result is empty. Spotify replaces the music link only if it is both preferred and installed;
    // another preferred service changes nothing.
    const Case cases[] = {
        {"recognition link", "https://shazam/1", "https://music/1", std::nullopt, false, "https://shazam/1"},
        {"script link skipped", "javascript:alert(1)", "https://music/1", std::nullopt, false, "https://music/1"},
        {"file link refused", std::nullopt, "file:///etc/passwd", std::nullopt, false, std::nullopt},
        {"spotify preferred", std::nullopt, "https://music/1", "spotify", true, "https://open.spotify.com/search/Artist"},
        {"spotify missing", std::nullopt, "https://music/1", "spotify", false, "https://music/1"},
        {"other service", std::nullopt, "https://music/1", "tidal", true, "https://music/1"},
    };
    for (const auto& c : cases) {
        // The model is shared by all cases, so a preference left by the previous one has to be
        // removed. listenURL must also read the setting at each call, since it changes after the
        // model was created.
        if (c.service) {
            defaults_.set("preferredSongService", foundation::Value(*c.service));
        } else {
            defaults_.remove("preferredSongService");
        }
        spotifyInstalled = c.installed;
        SongHistoryEntry e;
        e.artist = "Artist";
        e.title = "Title";
        e.shazamURL = c.shazam;
        e.appleMusicURL = c.music;
        EXPECT_EQ(model->listenURL(e), c.expected) << c.name;
    }
}


// A search over a store file one of whose pages is damaged: the read error is
// logged and shown as the unavailable state, never as "no match"; the same
// search over the file before the damage is a plain empty result.
TEST(HistoryViewModelStore, AReadErrorIsLoggedAndShownAsUnavailableNotAsNoMatch) {
    rt::VirtualTime vt;
    const fs::path dir = fs::path(std::getenv("HOME")) / "damaged-history";
    fs::remove_all(dir);
    fs::path file;
    {
        auto container = makeSongHistoryContainer(dir);
        // A store held only in memory would have no file to damage.
        ASSERT_FALSE(container->isInMemory());
        file = container->location();
        auto& context = container->mainContext();
        // One transaction around all 3000 inserts, so that they are not committed one by one.
        ASSERT_TRUE(context.database().exec("BEGIN"));
        const auto start = berlin(2026, 6, 1, 0, 0);
        for (int i = 0; i < 3000; ++i) {
            SongHistoryEntry e;
            // The padding makes the records larger and spreads the table over many pages. No title
            // contains either of the terms searched for below.
            e.title = "Song number " + std::to_string(i) + std::string(40, 'x');
            e.artist = "Artist";
            e.stationName = "Radio";
            e.timestamp = start + minutes(i);
            ASSERT_TRUE(context.insert(e));
        }
        ASSERT_TRUE(context.database().exec("COMMIT"));
    }
    struct Outcome {
        bool failed;
        std::size_t loaded;
        historyview::Face face;
    };
    // Opens the store anew with its own model each time, so nothing read before the damage can
    // answer the search after it. The settings and the center are declared before the model, which
    // holds their addresses.
    const auto search = [&](const std::string& term) {
        auto container = makeSongHistoryContainer(dir);
        EXPECT_FALSE(container->isInMemory());
        HistoryViewModel::Dependencies deps;
        rt::NotificationCenter center;
        foundation::SettingsStore defaults(dir / "defaults.json");
        deps.defaults = &defaults;
        deps.center = &center;
        auto model = HistoryViewModel::create(std::move(deps));
        model->setContainer(container);
        model->reload();
        EXPECT_TRUE(test::pumpUntil(vt, [&] { return !model->isLoading(); }));
        EXPECT_EQ(model->entries().size(), 100u);  // the newest rows lie on sound pages
        model->setSearchText(term);
        model->scheduleSearch();
        // Longer than the 300 ms search pause, so the query has started before the wait below.
        vt.advance(400ms);
        EXPECT_TRUE(test::pumpUntil(vt, [&] { return !model->isLoading(); }));
        return Outcome{model->loadFailed(), model->entries().size(),
                       historyview::face(model->hasLoadedOnce(), model->entries().empty(), model->isLoading(),
                                         model->isFiltering(), model->loadFailed())};
    };
    {
        // Kept to this block, so that the messages of the sound searches and of the damaged one
        // are collected apart.
        log::MemorySink sink;
        for (const std::string term : {"zq", "no such song"}) {  // the scan, and the search index
            const Outcome sound = search(term);
            EXPECT_FALSE(sound.failed) << term;
            EXPECT_EQ(sound.loaded, 0u) << term;
            EXPECT_EQ(sound.face, historyview::Face::list) << term;
        }
        EXPECT_FALSE(sink.contains("could not be read"));
    }
    // Damage the table's leaf pages in the older half of the rows.
    std::vector<std::int64_t> pages;
    std::int64_t pageSize = 0;
    {
        auto db = store::Database::open(file.string(), {});
        ASSERT_TRUE(db);
        auto size = db->prepare("PRAGMA page_size");
        ASSERT_TRUE(size.next());
        pageSize = size.int64(0);
        // dbstat is a virtual table of SQLite that lists the pages of the file; it exists only
        // where SQLite was built with it. Leaf pages hold the records themselves.
        auto leaves = db->prepare("SELECT pageno FROM dbstat WHERE name = 'SongHistoryEntry' AND pagetype = 'leaf' "
                                  "ORDER BY pageno");
        while (leaves.next()) pages.push_back(leaves.int64(0));
    }
    // Enough pages for the quarter overwritten below to lie well away from the newest rows.
    ASSERT_GT(pages.size(), 20u);
    {
        // Opening for both reading and writing keeps the content; writing alone would truncate the
        // file.
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(static_cast<std::size_t>(pageSize), '\xA5');
        // The second quarter of the pages: of 40, those at index 10 to 19. Songs were inserted
        // oldest first, so these hold older rows, and the first page of 100 newest songs still
        // loads.
        for (std::size_t i = pages.size() / 4; i < pages.size() / 2; ++i) {
            // SQLite counts pages from 1, so page 3 of 4096 bytes each starts at byte 8192.
            bytes.seekp((pages[i] - 1) * pageSize);
            bytes.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
    }
    log::MemorySink sink;
    // The term that scans the table, so it has to read the overwritten pages.
    const Outcome damaged = search("zq");
    EXPECT_TRUE(damaged.failed);
    EXPECT_EQ(damaged.loaded, 0u);
    // There are no entries and a search is active, just as in the sound run that gave the list;
    // only the failed load makes the difference.
    EXPECT_EQ(damaged.face, historyview::Face::unavailable);
    EXPECT_TRUE(sink.contains("Song history could not be read: ")) << (sink.messages().empty() ? "" : sink.messages().back());
}

}  // namespace
}  // namespace tavelo
