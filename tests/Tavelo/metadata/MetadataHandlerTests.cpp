/*
 * Drives stream metadata from intake through the song lookup to the texts and links the player
 * shows and the songs handed to history. The fixture joins a real handler and a real player to
 * fakes for the lookup, engine, history and recognition, all running on virtual time. A test
 * scripts the lookup by title, hands in a pair with take, moves the clock and then reads the
 * player and the calls the fakes logged. Scripts and settings have to be in place before the take
 * they are meant to affect.
 */
#include "Tavelo/metadata/HistoryGuard.h"
#include "Tavelo/metadata/MetadataHandler.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/VirtualTime.h"

#include "tests/support/FakeAudioPlayerService.h"
#include "tests/support/StandInRecognition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using Opt = std::optional<std::string>;

// Answers every lookup after a scripted delay (virtual time) with a scripted result.
class FakeLookup final : public MusicLookupServiceProtocol {
public:
    // A default Script has no delay and no result, so a title without a script is answered at once
    // with nothing found.
    struct Script {
        rt::Duration delay{};
        std::optional<MusicLookupResult> result;
    };
    std::map<std::string, Script> scripts;  // by title
    std::vector<std::string> calls;

    rt::Async<std::optional<MusicLookupResult>> lookup(Opt artist, Opt title,
                                                       std::optional<MusicLookupStationContext> station) override {
        // Logged before the delay, so a lookup that is cancelled while it sleeps still counts as a
        // call. An absent text or station name is written as "-".
        calls.push_back(artist.value_or("-") + " / " + title.value_or("-") + " @ " +
                        (station && station->name ? *station->name : "-"));
        // The copy lives in the coroutine, so changing the scripts during the sleep does not alter
        // an answer already under way.
        const Script script = scripts[title.value_or("")];
        // A zero delay skips the sleep, so such a test needs only runUntilIdle and no clock
        // movement.
        if (script.delay > rt::Duration::zero()) {
            // The outcome of the sleep is ignored: a lookup that resumes returns its scripted
            // result either way, and discarding a late answer is left to the handler.
            const bool slept = co_await rt::sleep(script.delay);
            (void)slept;
        }
        co_return script.result;
    }
};

// Collects songs from both routes into history, markSongIfNew with insertEntry, and record, in the
// same two lists, so the tests need not care which one the handler takes.
class FakeHistory final : public SongHistoryRecording {
public:
    std::vector<std::string> marked;
    std::vector<SongHistoryInsertion> inserted;

    void setProviders(Providers) override {}
    void setModelContext(std::any) override {}
    bool hasModelContext() const override { return true; }
    void loadLastSavedSongs() override {}
    // Answers that the song is new even for a duplicate, so a song recorded twice shows up twice
    // in the list.
    bool markSongIfNew(const Uuid&, const std::string& artist, const std::string& title) override {
        marked.push_back(artist + " / " + title);
        return true;
    }
    void insertEntry(SongHistoryInsertion entry) override { inserted.push_back(std::move(entry)); }
    // The recorder applies its own gates; here every handed song counts.
    void record(const MusicLookupResult& result, const Station& station) override {
        marked.push_back(result.displayArtist.value_or("") + " / " + result.displayTitle.value_or(""));
        // Only the station name and artwork are filled in, so the other fields of an entry that
        // came through record say nothing about the song.
        SongHistoryInsertion entry;
        entry.stationName = station.name;
        entry.artworkURL = result.artworkURL;
        inserted.push_back(std::move(entry));
    }
    void pruneIfDue() override {}
    // Uses the real guard, so artist, title and station names in these tests must pass its rules
    // to be recorded.
    bool shouldRecord(const std::string& artist, const std::string& title, const std::string& station) const override {
        return HistoryGuard::shouldRecord(artist, title, station);
    }
};

// The initialiser goes by position: title before artist, but display artist before display title.
// These are all texts, so swapping two would still compile. Passing nullopt for a display text
// makes a result that is not confident whatever its score.
MusicLookupResult song(double confidence, Opt displayArtist = "Canonical Artist",
                       Opt displayTitle = "Canonical Title") {
    return {"Canonical Title", "Canonical Artist", "https://art/1000x1000bb.jpg", "https://music/1",
            std::move(displayArtist), std::move(displayTitle), confidence};
}

class MetadataHandlerTest : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME must be set in the test environment, because the path is built straight from
    // it. The counter gives each fixture its own settings file, so a setting changed in one test
    // does not reach the next.
    MetadataHandlerTest()
        : store_(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                 ("handler-" + std::to_string(counter_++) + ".json")),
          settings_(store_) {
        // Lookup and history both start switched on; tests of the other mode turn the lookup off
        // before their first take.
        settings_.set("appleMusicLookup", foundation::Value(true));
        settings_.set("songHistoryEnabled", foundation::Value(true));
        handler = std::make_shared<MetadataHandler>(lookup, settings_);
        PlayerDependencies deps;
        deps.metadataHandler = handler;
        deps.historyRecorder = history;
        deps.shazamCoordinator = recognition;
        player = PlayerViewModel::create(engine, lookup, settings_, deps);
        // The fake engine also observes the player, which is how now-playing changes get into
        // engine->calls for publications to count.
        player->addNowPlayingObserver(engine);
        station.name = "North Radio";
        station.streamURL = "http://127.0.0.1:9/north";
        player->setCurrentStation(station);
        // Finishes the work started by creating the player and choosing the station, so each test
        // begins from an idle state.
        vt.runUntilIdle();
    }
    ~MetadataHandlerTest() override {
        // Releasing the player first and then draining the clock lets leftover tasks finish while
        // the fakes and settings still exist.
        player.reset();
        vt.runUntilIdle();
    }

    // With the lookup off, the texts are already shown when this returns. With it on, the clock
    // has to run before a result appears.
    void take(Opt artist, Opt title) { handler->handleStreamMetadata(artist, title, false); }
    // An absent text reads as "-", so "- / -" means that nothing is shown.
    std::string shown() const {
        return player->nowPlayingArtist().value_or("-") + " / " + player->nowPlayingTitle().value_or("-");
    }
    std::size_t publications() const {
        return static_cast<std::size_t>(std::count_if(engine->calls.begin(), engine->calls.end(), [](const auto& c) {
            // rfind with position 0 tests for a prefix, so notifications count whatever text
            // follows the name.
            return c.rfind("nowPlayingDidChange", 0) == 0;
        }));
    }

    static inline int counter_ = 0;
    rt::VirtualTime vt;
    // Must stay above settings_, which is constructed from it; members are initialised in the
    // order they are declared.
    foundation::SettingsStore store_;
    UserDefaultsKeyValueStore settings_;
    std::shared_ptr<FakeLookup> lookup = std::make_shared<FakeLookup>();
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<testing::FakeAudioPlayerService> engine = std::make_shared<testing::FakeAudioPlayerService>();
    std::shared_ptr<MetadataHandler> handler;
    std::shared_ptr<test::StandInRecognition> recognition = std::make_shared<test::StandInRecognition>();
    std::shared_ptr<PlayerViewModel> player;
    Station station;
};

// The artist must be the same, while the title may differ by a few characters, more in a longer
// title: 3 edits in 30 characters are still a repeat, but 3 edits in 25 are a new song. This keeps
// a small change in a long title from starting another lookup.
TEST(MetadataHandlerRulesTest, RepeatsAndBlanks) {
    struct Case {
        Opt lastArtist, lastTitle, artist, title;
        bool repeat;
    };
    const std::string t17 = "Seventeen chars!!";
    const std::string t25 = "abcdefghijklmnopqrstuvwxy";
    const std::string t30 = "abcdefghijklmnopqrstuvwxyz0123";
    const Case cases[] = {
        {"A", "Song", "A", "Song", true},
        {"A", "Song 1", "A", "Song 2", false},                    // short titles: any change is new
        {"A", t17, "A", t17 + "x", true},                          // 18 characters, distance 1
        {"A", t25, "A", "ab" + t25.substr(2, 21) + "YZ", true},    // 25 characters, distance 2
        {"A", t25, "A", "abc" + t25.substr(3, 20) + "XYZ", false}, // distance 3
        {"A", t30, "A", "XYZ" + t30.substr(3), true},              // 30 characters, distance 3
        {"A", std::nullopt, "A", "Song", false},
        {"A", "Song", "A", std::nullopt, false},
        {"A", "Eleven char", "A", "", false},                      // distance equals the length
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"A", "Song", "B", "Song", false},
        {std::nullopt, "Song", "A", "Song", false},
        {"Caf\u00e9", "Song", "Cafe\u0301", "Song", true},          // canonically equal
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetadataHandler::isRepeat(c.lastArtist, c.lastTitle, c.artist, c.title), c.repeat)
            << c.lastTitle.value_or("-") << " -> " << c.title.value_or("-");
    EXPECT_TRUE(MetadataHandler::isBlankMetadata("  ", std::nullopt));
    EXPECT_TRUE(MetadataHandler::isBlankMetadata("\n", " \t"));
    EXPECT_FALSE(MetadataHandler::isBlankMetadata(std::nullopt, "x"));
    EXPECT_TRUE(MetadataHandler::isConfident(song(0.75)));
    EXPECT_FALSE(MetadataHandler::isConfident(song(0.7499)));
    // NaN compares false with every number, so the test has to ask for at least 0.75; asking
    // whether the score is not below 0.75 would let NaN through.
    EXPECT_FALSE(MetadataHandler::isConfident(song(std::nan(""))));
    EXPECT_FALSE(MetadataHandler::isConfident(song(0.9, "A", std::nullopt)));
}

TEST_F(MetadataHandlerTest, ASlowLookupShowsTheRawTextsFirstThenUpgrades) {
    lookup->scripts["Raw Title"] = {6s, song(0.8)};
    take("Raw Artist", "Raw Title");
    vt.runUntilIdle();
    // The raw texts are held back at first, so a quick answer can appear without the stream's
    // spelling flashing up before it.
    EXPECT_EQ(shown(), "- / -");
    EXPECT_EQ(lookup->calls, std::vector<std::string>{"Raw Artist / Raw Title @ North Radio"});
    // The wait is exactly 5 seconds: nothing shows at 4999 ms, and the raw texts appear one
    // millisecond later while the lookup is still running.
    vt.advance(4999ms);
    EXPECT_EQ(shown(), "- / -");
    vt.advance(1ms);
    EXPECT_EQ(shown(), "Raw Artist / Raw Title");
    EXPECT_EQ(player->albumArtworkURL(), std::nullopt);
    // Showing the raw texts records nothing yet. The song waits for the lookup, so history gets
    // one entry under the canonical names instead of two.
    EXPECT_TRUE(history->marked.empty());
    vt.advance(1s);
    EXPECT_EQ(shown(), "Canonical Artist / Canonical Title");
    EXPECT_EQ(player->albumArtworkURL(), "https://art/1000x1000bb.jpg");
    EXPECT_EQ(player->appleMusicURL(), "https://music/1");
    vt.advance(60s);
    EXPECT_EQ(history->marked, std::vector<std::string>{"Canonical Artist / Canonical Title"});
    ASSERT_EQ(history->inserted.size(), 1u);
    EXPECT_EQ(history->inserted[0].artworkURL, "https://art/1000x1000bb.jpg");
    EXPECT_EQ(lookup->calls.size(), 1u);

    // The same pair again is a repeat: no lookup, nothing published.
    const auto published = publications();
    // The player now shows the canonical names, so this pair counts as a repeat only because it is
    // compared with the last stream texts and not with the shown ones.
    take("Raw Artist", "Raw Title");
    vt.advance(10s);
    EXPECT_EQ(lookup->calls.size(), 1u);
    EXPECT_EQ(publications(), published);
}

TEST_F(MetadataHandlerTest, WhatAQuickResultShows) {
    struct Case {
        std::optional<MusicLookupResult> result;
        bool canonical;
        Opt artwork;
    };
    // The canonical names need a confident result, but the artwork does not: a score of 0.5 keeps
    // the stream's texts and still sets the picture.
    const Case cases[] = {
        {song(0.75), true, "https://art/1000x1000bb.jpg"},
        {song(0.9, "Canonical Artist", std::nullopt), false, "https://art/1000x1000bb.jpg"},
        {song(0.5), false, "https://art/1000x1000bb.jpg"},
        {std::nullopt, false, std::nullopt},  // the previous song's artwork goes
    };
    int round = 0;
    for (const auto& c : cases) {
        // Old artwork is put in place so that the round without a result proves it is removed, not
        // merely left unset.
        player->setAlbumArtworkURL("https://old");
        // Seven characters is short enough for one changed digit to make a new song; with a longer
        // title the next round could be dropped as a repeat.
        const std::string title = "Title " + std::to_string(round);
        lookup->scripts[title] = {1s, c.result};
        const auto before = history->marked.size();
        take("Artist", title);
        vt.advance(2s);
        EXPECT_EQ(shown(), c.canonical ? "Canonical Artist / Canonical Title" : "Artist / " + title) << round;
        EXPECT_EQ(player->albumArtworkURL(), c.artwork) << round;
        EXPECT_EQ(history->marked.size() - before, 1u) << round;
        ++round;
    }
}

TEST_F(MetadataHandlerTest, ANewPairCancelsTheWaitingIntake) {
    lookup->scripts["First"] = {6s, song(1.0, "First Artist", "First")};
    lookup->scripts["Second"] = {1s, std::nullopt};
    take("Alpha", "First");
    vt.advance(2s);
    take("Bravo", "Second");
    // By now both answers would be due, the first at 6 seconds and the second at 3, so a first
    // intake that was still alive would have overwritten the texts.
    vt.advance(10s);
    EXPECT_EQ(shown(), "Bravo / Second");
    EXPECT_EQ(player->albumArtworkURL(), std::nullopt);
    EXPECT_EQ(history->marked, std::vector<std::string>{"Bravo / Second"});
}

TEST_F(MetadataHandlerTest, APlayerGoneMidLookupEndsQuietly) {
    lookup->scripts["Song"] = {6s, song(1.0)};
    take("Artist", "Song");
    vt.advance(1s);
    std::weak_ptr<MetadataHandler> weak = handler;
    handler.reset();
    // The player was given the handler too, so both references must go. The handler expiring at
    // once shows that the waiting intake does not keep it alive.
    player.reset();
    EXPECT_TRUE(weak.expired());
    // Runs past the moment the lookup would answer, to show that a late result with no handler
    // left records nothing.
    vt.advance(10s);
    EXPECT_TRUE(history->marked.empty());
}

TEST_F(MetadataHandlerTest, BlankPairClearsEverything) {
    lookup->scripts["Song"] = {0s, song(1.0)};
    take("Artist", "Song");
    vt.runUntilIdle();
    // Set by hand, because the scripted lookup result carries no such link and the clearing could
    // not be seen otherwise.
    player->setShazamWebURL("https://shazam/1");
    EXPECT_EQ(shown(), "Canonical Artist / Canonical Title");
    // Blank means that both texts are absent or only whitespace. The clearing happens within the
    // call, so the clock is not run before the checks.
    take("  ", std::nullopt);
    EXPECT_EQ(shown(), "- / -");
    EXPECT_EQ(player->lastStreamArtist(), std::nullopt);
    EXPECT_EQ(player->lastStreamTitle(), std::nullopt);
    EXPECT_EQ(player->albumArtworkURL(), std::nullopt);
    EXPECT_EQ(player->appleMusicURL(), std::nullopt);
    EXPECT_EQ(player->shazamWebURL(), std::nullopt);
}

TEST_F(MetadataHandlerTest, WithTheLookupOffTheRawTextsShowAtOnce) {
    settings_.set("appleMusicLookup", foundation::Value(false));
    player->setAlbumArtworkURL("https://kept");
    take("Artist", "Song");
    EXPECT_EQ(shown(), "Artist / Song");
    // With no lookup there is nothing to replace the artwork, so a new song leaves the old picture
    // alone.
    EXPECT_EQ(player->albumArtworkURL(), "https://kept");
    take(std::nullopt, "Only Title");
    EXPECT_EQ(shown(), "- / Only Title");
    vt.advance(10s);
    EXPECT_TRUE(lookup->calls.empty());
    // The title without an artist was shown but is not recorded.
    EXPECT_EQ(history->marked, std::vector<std::string>{"Artist / Song"});

    // A refresh with the lookup off clears the links and keeps the texts.
    handler->refreshLookup();
    EXPECT_EQ(shown(), "- / Only Title");
    EXPECT_EQ(player->albumArtworkURL(), std::nullopt);
}

TEST_F(MetadataHandlerTest, RefreshLooksUpWhatIsShown) {
    settings_.set("appleMusicLookup", foundation::Value(false));
    take("Artist", "Song");
    settings_.set("appleMusicLookup", foundation::Value(true));
    // The answer takes 30 seconds, well beyond the 5-second wait of a normal intake, and the
    // refresh still applies it.
    lookup->scripts["Song"] = {30s, song(0.9)};
    handler->refreshLookup();
    vt.advance(30s);
    EXPECT_EQ(shown(), "Canonical Artist / Canonical Title");
    EXPECT_EQ(player->albumArtworkURL(), "https://art/1000x1000bb.jpg");
    EXPECT_EQ(history->marked, std::vector<std::string>{"Artist / Song"});  // a refresh records nothing

    // Nothing shown: the engine is given the bare station.
    take(" ", " ");
    // Emptied after the blank pair, so the exact comparison below sees only what the refresh
    // sends.
    engine->calls.clear();
    handler->refreshLookup();
    EXPECT_EQ(engine->calls, std::vector<std::string>{"setCurrentStation North Radio"});
}

TEST_F(MetadataHandlerTest, HoldsMetadataBackDuringManualRecognition) {
    lookup->scripts["Song"] = {0s, song(1.0)};
    player->setIsManualShazamActive(true);
    take("Artist", "Song");
    vt.advance(10s);
    EXPECT_TRUE(lookup->calls.empty());
    EXPECT_EQ(shown(), "- / -");
    // The pair is neither looked up nor shown; it is kept in the overlay snapshot until it is
    // replayed or dropped.
    ASSERT_TRUE(handler->metadataOverlay().snapshot);

    // A rejection during manual recognition drops it.
    handler->handleMetadataRejected();
    EXPECT_FALSE(handler->metadataOverlay().snapshot);
    take("Artist", "Song");
    player->setIsManualShazamActive(false);
    handler->handleMetadataRejected();  // outside manual recognition: nothing changes
    ASSERT_TRUE(handler->metadataOverlay().snapshot);

    // The replay takes the snapshot and starts a normal intake, so the clock must run before the
    // result shows.
    EXPECT_TRUE(handler->replayDeferredStreamMetadata());
    vt.runUntilIdle();
    EXPECT_EQ(shown(), "Canonical Artist / Canonical Title");
    EXPECT_FALSE(handler->metadataOverlay().snapshot);

    // A replay is processed even when it repeats the last pair.
    player->setNowPlayingArtist(" ");
    player->setNowPlayingTitle(std::nullopt);
    handler->snapshotNowPlayingForOverlay();  // nothing shown: nothing kept
    EXPECT_FALSE(handler->metadataOverlay().snapshot);
    player->setIsManualShazamActive(true);
    take("Artist", "Song");
    player->setIsManualShazamActive(false);
    EXPECT_TRUE(handler->replayDeferredStreamMetadata());
    vt.runUntilIdle();
    // The second call is the proof: the pair equals the last one, and a plain take would have been
    // ignored as a repeat.
    EXPECT_EQ(lookup->calls.size(), 2u);

    // Held back for another station: dropped.
    player->setIsManualShazamActive(true);
    take("Artist", "Other");
    player->setIsManualShazamActive(false);
    Station other;
    other.name = "South Radio";
    player->setCurrentStation(other);
    handler->deferStreamMetadata("x", "y");  // held for South Radio...
    player->setCurrentStation(station);      // ...replayed on North Radio
    // The pair held earlier on North Radio would fit the station again, so false also shows that
    // it is no longer waiting.
    EXPECT_FALSE(handler->replayDeferredStreamMetadata());
    EXPECT_FALSE(handler->metadataOverlay().snapshot);
}

TEST_F(MetadataHandlerTest, AnAutoRecognitionStationIgnoresStreamMetadata) {
    station.autoShazam = true;
    player->setCurrentStation(station);
    take("Artist", "Song");
    vt.advance(10s);
    // The pair is turned away before it is stored as the last stream texts, not just kept off the
    // display.
    EXPECT_EQ(player->lastStreamTitle(), std::nullopt);
    EXPECT_TRUE(lookup->calls.empty());
    // Limited to wireless networks, and the engine reports none cellular: still owned.
    settings_.set("autoShazamWifiOnly", foundation::Value(true));
    take("Artist", "Song");
    EXPECT_EQ(player->lastStreamTitle(), std::nullopt);
}

// With no song catalog nothing would ever name the song: such a station shows
// its stream's titles until a catalog is there again.
TEST_F(MetadataHandlerTest, AnAutoRecognitionStationWithoutASongCatalogShowsTheStreamsTitles) {
    // With the lookup off, an accepted pair shows at once, so the checks can follow each take
    // directly.
    settings_.set("appleMusicLookup", foundation::Value(false));
    station.autoShazam = true;
    player->setCurrentStation(station);
    recognition->available = false;
    take("Artist", "Song");
    EXPECT_EQ(shown(), "Artist / Song");
    EXPECT_EQ(player->lastStreamTitle(), "Song");
    // Only the flag changes and the station is not set again, so availability has to be read at
    // each intake. The texts already shown stay; the new pair is ignored.
    recognition->available = true;  // a catalog was built
    take("Artist", "Next Song");
    EXPECT_EQ(shown(), "Artist / Song");
    EXPECT_EQ(player->lastStreamTitle(), "Song");
}

TEST_F(MetadataHandlerTest, CapsStreamTextsAtIntake) {
    settings_.set("appleMusicLookup", foundation::Value(false));
    const std::string hostile(200'000, 'x');
    take(hostile, hostile + "y");
    // Stops the test here if no title was stored, since the next line reads through the optional.
    ASSERT_TRUE(player->lastStreamTitle());
    EXPECT_LE(player->lastStreamTitle()->size(), MetadataHandler::maxStreamTextBytes);
    // A second hostile title is judged against the first quickly (bounded texts).
    take(hostile, std::string(200'000, 'z'));
    // One byte per character lets the cut land exactly on the limit. The new title being stored
    // also shows that it was not taken for a repeat of the first.
    EXPECT_EQ(player->lastStreamTitle(), std::string(MetadataHandler::maxStreamTextBytes, 'z'));
}

}  // namespace
}  // namespace tavelo
