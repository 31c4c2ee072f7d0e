/*
 * Tests how history entries fold into rows and how rows are grouped under day titles. The table
 * tests pass entries from entriesOf straight to HistoryRowModel::build, where ids count up with
 * age, so an expected row can name its head by number. The rebuild test holds a build that reuses
 * earlier rows and a link cache against one that starts from nothing. The sections test goes
 * through a view model with a store and a virtual clock, so there a load has to be waited for.
 */
#include "Tavelo/history/HistoryViewModel.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/Tavelo/history/HistoryTestTimes.h"
#include "Platform/text/Calendar.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavelo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using test::berlin;

// One line of a test table. The members after title have defaults, so a row that needs no links or
// flags can stop after three texts.
struct Song {
    const char* station;
    const char* artist;
    const char* title;
    bool shazamed = false;
    std::optional<std::string> shazamURL{};
    std::optional<std::string> appleMusicURL{};
    bool fromWatch = false;
};

// Entries oldest first in the table, handed over newest first with ids 1, 2, …
std::vector<SongHistoryEntry> entriesOf(const std::vector<Song>& songs, rt::WallTime start = berlin(2026, 6, 1, 9, 0)) {
    std::vector<SongHistoryEntry> out;
    std::int64_t id = 1;
    for (const auto& s : songs) {
        SongHistoryEntry e;
        e.id = SongHistoryEntryID{id};
        e.stationName = s.station;
        e.artist = s.artist;
        e.title = s.title;
        e.shazamed = s.shazamed;
        e.shazamURL = s.shazamURL;
        e.appleMusicURL = s.appleMusicURL;
        e.fromWatch = s.fromWatch;
        // The id doubles as the minute offset and is advanced here, after e.id has taken it: song
        // 1 lies at start + 1 minute, song 2 at start + 2. Ids and times therefore rise together.
        e.timestamp = start + minutes(id++);
        // Inserting at the front turns the oldest-first table into the newest-first order that
        // build is given.
        out.insert(out.begin(), e);
    }
    return out;
}

// "title[*] #head" per row, newest first; * marks a stack.
std::vector<std::string> describe(const std::vector<HistoryRowModel>& rows) {
    std::vector<std::string> out;
    // The id printed is that of the row's head, the oldest entry of its stack. An empty title
    // leaves just "* #1", and a title ending in a space shows two spaces before the #.
    for (const auto& r : rows) out.push_back(r.entry.title + (r.isStacked ? "*" : "") + " #" + std::to_string(r.id().rawValue));
    return out;
}

TEST(HistoryRowModel, RepeatsOfAStationFoldIntoItsOldestEntry) {
    struct Case {
        const char* name;
        std::vector<Song> songs;
        std::vector<std::string> rows;
    };
    // In the first case song 3 folds into song 1, because a song of station B does not break A's
    // run, and the stack then stands at its head's place below Y. In the second case Z comes from
    // the same station and does break it, so three rows remain. Ä and ä count as equal, while ß
    // and SS do not.
    const std::vector<Case> cases{
        {"another station in between", {{"A", "a", "X"}, {"B", "b", "Y"}, {"A", "a", "X"}}, {"Y #2", "X* #1"}},
        {"another song in between", {{"A", "a", "X"}, {"A", "a", "Z"}, {"A", "a", "X"}}, {"X #3", "Z #2", "X #1"}},
        {"letter case only", {{"A", "Artist", "Song"}, {"A", "ARTIST", "SONG"}}, {"Song* #1"}},
        {"trailing space", {{"A", "a", "Song"}, {"A", "a", "Song "}}, {"Song  #2", "Song #1"}},
        {"live suffix", {{"A", "a", "Song"}, {"A", "a", "Song (Live)"}}, {"Song (Live) #2", "Song #1"}},
        {"never across stations", {{"A", "a", "X"}, {"B", "a", "X"}}, {"X #2", "X #1"}},
        {"station renamed", {{"A", "a", "X"}, {"A2", "a", "X"}}, {"X #2", "X #1"}},
        {"empty texts", {{"A", "", ""}, {"A", "", ""}}, {"* #1"}},
        {"accents are not folded", {{"A", "a", "Cafe"}, {"A", "a", "Café"}}, {"Café #2", "Cafe #1"}},
        {"letter case beyond ASCII", {{"A", "Ärzte", "Über"}, {"A", "ärzte", "ÜBER"}}, {"Über* #1"}},
        {"no case folding", {{"A", "a", "Straße"}, {"A", "a", "STRASSE"}}, {"STRASSE #2", "Straße #1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(HistoryRowModel::build(entriesOf(c.songs))), c.rows) << c.name;
}

TEST(HistoryRowModel, LinksAndFlagsOfAStack) {
    const std::string link = "https://shazam/newest";
    struct Case {
        const char* name;
        std::vector<Song> songs;
        bool shazamed;
        bool fromWatch;
        std::optional<std::string> shazamURL, appleMusicURL, stackLink;
    };
    // The flags of a row are set if one of its entries has them. The row prefers its head's
    // recognition link and takes a repeat's otherwise, and that link also fills a missing music
    // link. The stack link differs in two ways: it comes from the newest recognised entry even if
    // the head has its own, and a link on an entry not flagged as recognised does not count.
    const std::vector<Case> cases{
        {"only the newest recognised",
         {{"A", "a", "X"}, {"A", "a", "X"}, {"A", "a", "X", true, link}},
         true, false, link, link, link},
        {"head keeps its music link",
         {{"A", "a", "X", false, {}, "https://music/head"}, {"A", "a", "X", true, link}},
         true, false, link, "https://music/head", link},
        {"unflagged repeat link",
         {{"A", "a", "X"}, {"A", "a", "X", false, link}},
         false, false, link, link, std::nullopt},
        {"head's own link first",
         {{"A", "a", "X", true, "https://shazam/head"}, {"A", "a", "X", true, link}},
         true, false, "https://shazam/head", "https://shazam/head", link},
        {"watch entry folded", {{"A", "a", "X"}, {"A", "a", "X", false, {}, {}, true}}, false, true, {}, {}, {}},
        {"a link that is no web address", {{"A", "a", "X", true, "javascript:alert(1)"}}, true, false, {}, {}, {}},
    };
    // One model serves all the cases, so stackEntries must also drop links of the previous call:
    // "unflagged repeat link" expects none for id 1 right after a case that had one under that id.
    auto model = HistoryViewModel::create();
    for (const auto& c : cases) {
        const auto entries = entriesOf(c.songs);
        const auto rows = HistoryRowModel::build(entries);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        const auto& row = rows[0];
        EXPECT_EQ(row.id(), SongHistoryEntryID{1}) << c.name;
        EXPECT_EQ(row.shazamed, c.shazamed) << c.name;
        EXPECT_EQ(row.fromWatch, c.fromWatch) << c.name;
        EXPECT_EQ(row.shazamURL, c.shazamURL) << c.name;
        EXPECT_EQ(row.appleMusicURL, c.appleMusicURL) << c.name;
        model->stackEntries(entries);
        const auto it = model->stackShazamURL().find(SongHistoryEntryID{1});
        // A missing key becomes nullopt, so that "no stack link" can be compared like a value.
        EXPECT_EQ(it == model->stackShazamURL().end() ? std::nullopt : std::optional<std::string>(it->second), c.stackLink)
            << c.name;
    }
}

// A rebuild that borrows the entries of its earlier rows and remembers its link
// checks gives the rows and stack links of a fresh build, also after entries change.
TEST(HistoryRowModel, ARebuildFromEarlierRowsEqualsAFreshBuild) {
    const std::string link = "https://shazam/x";
    auto entries = entriesOf({{"A", "a", "X", false, {}, "https://music/1"},
                              {"A", "a", "X", true, link},
                              {"B", "b", "Y", false, "javascript:alert(1)"},
                              {"A", "a", "Z"},
                              {"B", "b", "Y"}});
    // Flattens the fields that a reused row could carry over stale into one text per row. A dash
    // stands for an absent value, and a thumbnail is represented by its size.
    const auto summary = [](const std::vector<HistoryRowModel>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) {
            out.push_back(std::to_string(r.id().rawValue) + " " + r.entry.title + " " + r.entry.shazamURL.value_or("-") +
                          " " + (r.entry.thumbnail ? std::to_string(r.entry.thumbnail->size()) : "-") + " " +
                          r.appleMusicURL.value_or("-") + " " + r.shazamURL.value_or("-") + (r.isStacked ? " *" : "") +
                          (r.shazamed ? " s" : ""));
        }
        return out;
    };
    HistoryLinkCache links;
    // These rows and the filled cache date from before the changes below, so a rebuild that
    // trusted them blindly would show old links and thumbnails.
    auto earlier = HistoryRowModel::build(entries, nullptr, &links);
    // Entries change between the builds: a link written, a thumbnail, a newer song.
    entries[1].shazamURL = "https://shazam/late";
    entries[0].thumbnail = std::vector<std::uint8_t>(10, 1);
    // Copied after the thumbnail was set, so the new song has one too. Its own title keeps it from
    // folding into the entry it was copied from.
    SongHistoryEntry newer = entries.front();
    newer.id = SongHistoryEntryID{9};
    newer.title = "W";
    newer.timestamp += 1h;
    entries.insert(entries.begin(), newer);
    for (int round = 0; round < 2; ++round) {
        std::map<SongHistoryEntryID, std::string> stackLinks, freshLinks;
        auto rows = HistoryRowModel::build(entries, &stackLinks, &links, &earlier);
        const auto fresh = HistoryRowModel::build(entries, &freshLinks);
        EXPECT_EQ(summary(rows), summary(fresh)) << round;
        EXPECT_EQ(stackLinks, freshLinks) << round;
        EXPECT_EQ(stackLinks.at(SongHistoryEntryID{1}), link) << round;
        // Round 0 reuses rows from before the changes; round 1 reuses rows that were themselves
        // rebuilt, over unchanged entries.
        earlier = std::move(rows);
    }
}

// The InBerlin base is constructed before the clock and destroyed after it, so the zone holds for
// the whole test. The wall time makes 2 June 2026 "Today".
class HistorySectionsTest : public ::testing::Test, private test::InBerlin {
protected:
    HistorySectionsTest() { vt.clock().setWallNow(berlin(2026, 6, 2, 10, 0)); }
    rt::VirtualTime vt;
};

TEST_F(HistorySectionsTest, DaysNewestFirstWithAStackUnderItsHeadsDay) {
    const text::Calendar cal = text::Calendar::current();
    auto model = HistoryViewModel::create();
    auto container = makeSongHistoryContainer(std::filesystem::path(std::getenv("HOME")) / "sections-store");
    model->setContainer(container);
    auto at = [&](const char* station, const char* title, rt::WallTime t) {
        SongHistoryEntry e;
        e.stationName = station;
        e.artist = "a";
        e.title = title;
        e.timestamp = t;
        return *container->mainContext().insert(e);
    };
    // Four minutes apart but on two days: the stack belongs to its head, the older entry, so it
    // appears under Yesterday and not under Today.
    at("A", "Midnight", berlin(2026, 6, 1, 23, 58));
    at("A", "Midnight", berlin(2026, 6, 2, 0, 2));
    at("B", "Morning", berlin(2026, 6, 2, 9, 0));
    at("B", "Old", berlin(2026, 5, 20, 9, 0));
    at("C", "Future", berlin(2026, 6, 4, 9, 0));
    int rebuilds = 0;
    auto token = model->changed.connect([&](std::string_view name) { rebuilds += name == "rowSections"; });
    model->reload();
    // Each round drains the virtual queue and then yields one real millisecond to other threads.
    // The bound makes a stuck load fail at the assertion below instead of hanging.
    for (int i = 0; i < 2000 && model->isLoading(); ++i) {
        vt.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(model->isLoading());
    std::vector<std::string> shown;
    for (const auto& [title, rows] : model->rowSections()) {
        std::string line = title + ":";
        for (const auto& r : rows) line += " " + r.entry.title + (r.isStacked ? "*" : "");
        shown.push_back(line);
    }
    // Asked of the calendar instead of spelled out, so the expectation does not depend on how a
    // medium date is written.
    const std::string future = cal.mediumDateString(berlin(2026, 6, 4, 9, 0));
    const std::string old = cal.mediumDateString(berlin(2026, 5, 20, 9, 0));
    EXPECT_EQ(shown, (std::vector<std::string>{future + ": Future", "Today: Morning", "Yesterday: Midnight*",
                                               old + ": Old"}));
    EXPECT_EQ(model->sectionTitle(berlin(2026, 6, 2, 0, 0)), "Today");
    // Every rebuild is announced, even one that changes nothing.
    const int before = rebuilds;
    model->rebuildSections();
    EXPECT_EQ(rebuilds, before + 1);
    model->reload();
    EXPECT_FALSE(model->rowSections().empty());  // kept until the next page arrives
}

}  // namespace
}  // namespace tavelo
