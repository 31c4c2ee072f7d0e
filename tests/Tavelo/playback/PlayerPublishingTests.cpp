// What the player publishes: history recording gates, the bare-station reset
// and the hand-over of engine failures.

#include "PlaybackTestHarness.h"

#include <algorithm>
#include <chrono>

namespace tavelo::testing {
namespace {

// Keeps two records: marked takes each song that reaches the memory of songs, inserted takes those
// that became entries. Comparing them shows how far a song got.
class FakeRecorder : public SongHistoryRecording {
public:
    bool context = true;
    std::vector<std::string> marked, inserted;
    void setProviders(Providers p) override { providers = std::move(p); }
    void setModelContext(std::any) override { context = true; }
    bool hasModelContext() const override { return context; }
    void loadLastSavedSongs() override {}
    // True for the first offer of a song and false after that, whatever the station. The song is
    // added either way, so offering A - T twice leaves two marks and answers true, then false.
    bool markSongIfNew(const Uuid&, const std::string& artist, const std::string& title) override {
        const std::string song = artist + " - " + title;
        const bool isNew = std::find(marked.begin(), marked.end(), song) == marked.end();
        marked.push_back(song);
        return isNew;
    }
    void insertEntry(SongHistoryInsertion entry) override {
        inserted.push_back(entry.artist + " - " + entry.title + " @ " + entry.stationName + " " +
                           entry.artworkURL.value_or("-"));
    }
    void record(const MusicLookupResult&, const Station&) override {}
    void pruneIfDue() override { ++prunes; }
    // Refuses a song whose artist is the station's own name and does not look at the title, so
    // "Radio" on the station "Radio" is refused.
    bool shouldRecord(const std::string& artist, const std::string&, const std::string& station) const override {
        return artist != station;
    }
    Providers providers;
    int prunes = 0;
};

class PublishingTest : public PlaybackTest {
protected:
    // Like makePlayer, but with the recorder, without the ownership fake and without registering
    // the player with the controller.
    void make() {
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.historyRecorder = recorder;
        deps.handleRecoveryFailed = [this](PlayerViewModel&) { ++recoveryFailures; };
        player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
        player->attachFavorites(favorites);
        player->addNowPlayingObserver(engine);
    }
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
};

TEST_F(PublishingTest, HistoryRecordingPassesEveryGateInOrder) {
    make();
    Station station = makeStation("Radio");
    // The inserted entry takes its artwork from the player's state, so it is set before the songs
    // are offered.
    player->setAlbumArtworkURL("https://127.0.0.1/art.jpg");

    defaults().set(settingsKey::songHistoryEnabled, foundation::Value(false));
    // The setting is checked before the song is marked. If A - T were marked now, the later call
    // would count as a repeat and nothing would be inserted.
    player->recordCurrentSongToHistory("A", "T", station, std::nullopt, std::nullopt);
    EXPECT_TRUE(recorder->marked.empty());  // the memory of the last song is untouched

    defaults().set(settingsKey::songHistoryEnabled, foundation::Value(true));
    player->recordCurrentSongToHistory("Radio", "Radio", station, std::nullopt, std::nullopt);  // refused
    player->recordCurrentSongToHistory("A", "T", station, std::nullopt, std::nullopt);
    player->recordCurrentSongToHistory("A", "T", station, std::nullopt, std::nullopt);  // a repeat
    // The flag sits on a copy, so B - U is new and still leaves no entry while the other calls use
    // a station that allows history.
    Station excluded = station;
    excluded.excludeFromHistory = true;
    player->recordCurrentSongToHistory("B", "U", excluded, std::nullopt, std::nullopt);
    EXPECT_TRUE(recorder->inserted.empty());  // inserted on a later turn
    vt.runUntilIdle();
    // Five calls give one entry: the others were switched off, refused, repeated or excluded.
    EXPECT_EQ(recorder->inserted, std::vector<std::string>{"A - T @ Radio https://127.0.0.1/art.jpg"});
    foundation::SettingsStore::standard().remove(settingsKey::songHistoryEnabled);

    rt::NotificationCenter::shared().post(notification::applicationWillResignActive);
    vt.runUntilIdle();
    EXPECT_EQ(recorder->prunes, 1);
    // Calls back through the providers that the player gave the recorder. The fake has no
    // favorites, so the answer is empty.
    EXPECT_EQ(recorder->providers.favoriteStationIDs().size(), 0u);
}

TEST_F(PublishingTest, ResetToTheBareStationShowsOnlyItsNameAndLogo) {
    make();
    Station station = makeStation("Bare");
    // An empty favicon counts as no logo, so the last push is the text with both song fields
    // missing. With a logo the artwork push comes last, which is why looking at the final call is
    // enough in both cases.
    station.favicon = "";
    player->setCurrentStation(station);
    player->setNowPlayingArtist("A");
    engine->calls.clear();
    player->resetNowPlayingToStation();
    EXPECT_FALSE(player->nowPlayingArtist());
    EXPECT_EQ(engine->calls.back(), "updateNowPlaying - / - @ Bare");

    station.favicon = "https://127.0.0.1/logo.png";
    player->setCurrentStation(station);
    player->resetNowPlayingToStation();
    EXPECT_EQ(engine->calls.back(), "updateArtwork https://127.0.0.1/logo.png");
}

TEST_F(PublishingTest, EngineRecoveryFailuresGoToTheStreamFallback) {
    make();
    // The engine's callback reaches the handler within the call; no queue turn is needed.
    engine->onPlaybackRecoveryFailed();
    EXPECT_EQ(recoveryFailures, 1);
}

TEST_F(PublishingTest, PlaybackRevisionStartsAtTheWallClockAndOnlyMovesForward) {
    // Reads the virtual wall clock, which stands still until the test advances it, so created and
    // the clock can be compared exactly.
    const auto wallMs = [this] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(vt.clock().wallNow().time_since_epoch()).count();
    };
    make();
    const std::int64_t created = player->playbackRevision();
    EXPECT_EQ(created, wallMs());
    // Two states within one millisecond still get two revisions.
    player->setNowPlayingArtist("A");
    player->setNowPlayingTitle("T");
    // The clock has not moved, so each change takes the previous revision plus 1: created at 1000,
    // the artist gives 1001 and the title 1002.
    EXPECT_EQ(player->playbackRevision(), created + 2);
    // After time passes the revision catches up with the clock.
    vt.advance(std::chrono::seconds(5));
    player->setNowPlayingTitle("U");
    // Five seconds on, the clock is ahead of the last revision and wins: continuing the example,
    // 6000 is used and not 1003.
    EXPECT_EQ(player->playbackRevision(), wallMs());
    // Unchanged values publish nothing.
    const std::int64_t before = player->playbackRevision();
    player->setNowPlayingTitle("U");
    EXPECT_EQ(player->playbackRevision(), before);
}

}  // namespace
}  // namespace tavelo::testing
