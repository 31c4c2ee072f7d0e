/*
 * Checks what the player does when recovery of a stream has failed: it moves to the station's next
 * usable stream, and stops once none is left. A scripted engine records the station it is given,
 * so no stream has to be reachable. The favorites fake closes the loop that makes this delicate,
 * because selecting a stream changes the list, and the changed list goes back to the player while
 * the fallback is still running.
 */
#include "tests/Tavelo/playback/PlaybackTestHarness.h"

#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/playback/StreamFallback.h"

namespace tavelo::testing {
namespace {

// Favorites that, like the real list, select the stream, save, and hand the
// saved list straight back to the player.
class SelectingFavorites : public FavoritesListProviding {
public:
    std::vector<Station> list;
    std::function<void(const std::vector<Station>&)> onChanged;

    std::vector<Station> favorites() const override { return list; }
    void setOnFavoritesChanged(std::function<void(const std::vector<Station>&)> handler) override {
        onChanged = std::move(handler);
    }
    void selectStream(const FavoriteStationStream& stream, const Uuid& id) override {
        auto it = std::find_if(list.begin(), list.end(), [&](const Station& s) { return s.id == id; });
        // An unknown id or a stream the station does not accept ends here, without a change
        // notice.
        if (it == list.end() || !it->selectStream(stream)) return;
        // Called before selectStream returns, with the stream already marked in the list, so the
        // player is entered again in the middle of its own fallback step.
        if (onChanged) onChanged(list);
    }
};

FavoriteStationStream rankedStream(const std::string& url, std::int64_t rank, bool selected = false) {
    FavoriteStationStream s;
    s.streamURL = url;
    s.streamRank = rank;
    s.isSelected = selected;
    return s;
}

class StreamFallbackTest : public PlaybackTest {
protected:
    StreamFallbackTest() {
        engine->start = ScriptedEngine::Start::silent;
        // The standard settings store is shared and one test switches this off, so it is set again
        // for each test.
        foundation::SettingsStore::standard().set(settingsKey::streamFallback, true);
        station = makeStation("Walk");
        // The first stream is the selected one and the ranks rise from 1 to 3, which fixes the
        // order of the walk: a, b, c.
        station.catalogStreams = std::vector{rankedStream("http://127.0.0.1:9/a", 1, true), rankedStream("http://127.0.0.1:9/b", 2),
                                             rankedStream("http://127.0.0.1:9/c", 3)};
    }

    void makeFallbackPlayer() {
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.ownership = ownership;
        deps.handleRecoveryFailed = makeStreamFallbackHandler();
        // Uses the real decision function, so a list handed back by the fake is judged as it would
        // be in the player.
        deps.decideFavoritesChange = &FavoritesStationChangeCoordinator::decide;
        player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
        // The fake's list has to be filled before this if the station is to be a favorite when the
        // player attaches.
        player->attachFavorites(selecting);
        vt.runUntilIdle();
    }

    std::string playingURL() const { return engine->station ? engine->station->effectiveStreamURL() : ""; }

    std::string tryLine(const std::string& url) const {
        // Has to match the logged text exactly, including the station's id.
        return "Trying fallback stream station=Walk id=" + station.id.uuidString() + " url=" + url;
    }
    std::string allFailedLine() const { return "All fallback streams failed station=Walk id=" + station.id.uuidString(); }

    Station station;
    std::shared_ptr<SelectingFavorites> selecting = std::make_shared<SelectingFavorites>();
};

TEST_F(StreamFallbackTest, WalksThroughTheStreamsThenStops) {
    // Both rounds expect the same walk. In the favorite round the list also comes back to the
    // player at each switch, which must neither reset the tried URLs nor add log lines.
    for (const bool favorite : {false, true}) {
        SCOPED_TRACE(favorite ? "favorite" : "not a favorite");
        sink.clear();
        selecting->list = favorite ? std::vector<Station>{station} : std::vector<Station>{};
        makeFallbackPlayer();
        player->play(station, false);
        vt.runUntilIdle();
        ASSERT_EQ(playingURL(), "http://127.0.0.1:9/a");

        player->handleRecoveryFailed();
        EXPECT_EQ(playingURL(), "http://127.0.0.1:9/b");
        EXPECT_EQ(player->playbackPhase(), PlaybackPhase::starting);
        player->handleRecoveryFailed();
        EXPECT_EQ(playingURL(), "http://127.0.0.1:9/c");
        EXPECT_EQ(player->streamFallbackTriedURLs().size(), 2u);
        // With a, b and c used up, the third failure stops playback and empties the tried list, so
        // a later play can start a fresh walk.
        player->handleRecoveryFailed();
        EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
        EXPECT_TRUE(player->streamFallbackTriedURLs().empty());

        EXPECT_EQ(shortcutLines(), (std::vector<std::string>{tryLine("http://127.0.0.1:9/b"), tryLine("http://127.0.0.1:9/c"),
                                                             allFailedLine()}))
            << ::testing::PrintToString(shortcutLines());
        if (favorite) {
            // Index 2 is stream c, the last one tried; the favorite keeps it selected after the
            // stop.
            EXPECT_TRUE(selecting->list.front().catalogStreams->at(2).isSelected);
        }
    }
}

TEST_F(StreamFallbackTest, NothingHappensWithoutSettingNetworkOrActivePlayback) {
    makeFallbackPlayer();
    player->play(station, false);
    vt.runUntilIdle();
    sink.clear();

    foundation::SettingsStore::standard().set(settingsKey::streamFallback, false);
    player->handleRecoveryFailed();
    foundation::SettingsStore::standard().set(settingsKey::streamFallback, true);
    // The setting is back on at this point, so the missing network alone has to hold the fallback
    // back.
    engine->networkAvailable = false;
    player->handleRecoveryFailed();
    EXPECT_EQ(playingURL(), "http://127.0.0.1:9/a");
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::starting);
    EXPECT_TRUE(shortcutLines().empty());

    // Setting and network are both in order now, which leaves the stopped player as the one reason
    // to do nothing.
    engine->networkAvailable = true;
    player->stop();
    vt.runUntilIdle();
    sink.clear();
    player->handleRecoveryFailed();
    EXPECT_TRUE(shortcutLines().empty());
}

TEST_F(StreamFallbackTest, OneUsableStreamStopsAtOnce) {
    auto unplayable = rankedStream("http://127.0.0.1:9/b", 2);
    // The other stream is known to be unplayable, so after a has failed there is nothing to try:
    // one log line, then the stop.
    unplayable.playable = false;
    station.catalogStreams = std::vector{rankedStream("http://127.0.0.1:9/a", 1, true), unplayable};
    makeFallbackPlayer();
    player->play(station, false);
    vt.runUntilIdle();
    sink.clear();
    player->handleRecoveryFailed();
    EXPECT_EQ(shortcutLines(), std::vector<std::string>{allFailedLine()});
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
}

}  // namespace
}  // namespace tavelo::testing
