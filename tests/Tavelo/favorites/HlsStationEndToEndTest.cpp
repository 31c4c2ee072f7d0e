// A live HLS playlist typed into the station editor, checked by the editor's probe
// and played through the live player and the custom engine from a local ffmpeg HLS
// window: the station keeps playing as the window moves on.

#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/ManualStationStreamBuilder.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include "FavoritesFakes.h"
#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/SettingsStore.h"
#include "tests/support/HlsRig.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

TEST(HlsStationEndToEnd, ATypedLivePlaylistIsProbedAsHLSAndPlaysOnAsTheWindowMoves) {
    test::RealTimeMainQueue mainQueue;
    // MPEG-TS segments, which is why the request count further down looks for paths ending in .ts.
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    // Starts only once the playlist has segments to offer, so a slow encoder is not mistaken for a
    // failed probe.
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();

    const auto wav = std::filesystem::path(std::getenv("HOME")) / "hls-station.wav";
    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    environment.makeOutput = makeAudioPacketOutputFactory(
        [wav] { return std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::realTime); });
    auto engine = ExperimentalEnginePlayer::create(std::move(environment));

    test::MemoryKeyValueStore local;
    foundation::CloudKeyValueStore cloud{std::make_shared<foundation::CloudKeyValueBus>()};
    auto d = test::favoritesOn(local, cloud, nullptr);
    // The real probe is used here and talks to the local server; whether it recognises a playlist
    // is part of what is tested.
    d.probe = [](std::string url) { return ManualStationStreamBuilder::probe(std::move(url)); };
    auto favorites = FavoritesViewModel::create(std::move(d));

    // The editor saves the typed URL as a manual stream, then probes it.
    const std::string typed = rig.playlistURL();
    Station station;
    station.name = "Live HLS";
    station.streamURL = typed;
    FavoriteStationStream stream;
    stream.streamURL = typed;
    stream.isPrimary = true;
    stream.isSelected = true;
    stream.source = "manual";
    station.catalogStreams = std::vector<FavoriteStationStream>{stream};
    favorites->setFavorites({station});
    // The typed address is both the only one to probe and the one to keep selected.
    favorites->probeManualStreams(station.id, {typed}, typed);
    // Looks the stream up anew on each call, since the probe changes the stored favorite while the
    // test waits.
    const auto stored = [&] { return favorites->list().front().catalogStreams->front(); };
    // The check time is empty until a result has been stored, so it marks the end of the probe
    // whether or not the stream was playable.
    ASSERT_TRUE(mainQueue.runUntil([&] { return stored().checkedAt.has_value(); }, 20s));
    EXPECT_EQ(stored().playable, true);
    EXPECT_EQ(stored().codec, "HLS");
    // No other address is stored for playback, so the playlist itself is played. The address of a
    // single segment would end with that segment.
    EXPECT_EQ(stored().playableStreamURL, std::nullopt);
    EXPECT_EQ(stored().effectiveURL(), typed);

    auto& settings = foundation::SettingsStore::standard();
    RecentStationsStore recent{settings, rt::NotificationCenter::shared()};
    PlayerDependencies deps;
    deps.recentStations = &recent;
    deps.decideFavoritesChange = &FavoritesStationChangeCoordinator::decide;
    auto player = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard(), deps);
    player->attachFavorites(favorites);

    // The probe has already fetched from this server. Counting starts here so that only the
    // player's own requests are judged.
    const std::size_t requestsBefore = rig.server().requests().size();
    player->play(favorites->list().front(), false);
    ASSERT_TRUE(mainQueue.runUntil([&] { return engine->isPlaying(); }, 20s));
    // Longer than two segments: a single segment taken for the stream has ended by now.
    mainQueue.runUntil([] { return false; }, 7s);

    const auto requests = rig.server().requests();
    std::size_t playlistPolls = 0;
    // A set, so fetching one segment again does not pass for progress.
    std::set<std::string> segments;
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        if (requests[i].path.ends_with(".m3u8")) ++playlistPolls;
        if (requests[i].path.ends_with(".ts")) segments.insert(requests[i].path);
    }
    // A live playlist has to be read again to learn of new segments; a single read would mean that
    // the player does not follow the window.
    EXPECT_GE(playlistPolls, 3u);
    EXPECT_GE(segments.size(), 3u);
    EXPECT_TRUE(engine->isPlaying());
    const auto captured = test::readCapturedWav(wav);
    // Still heard over the last two seconds.
    ASSERT_GT(captured.frames(), std::size_t(captured.rate) * 3);
    const std::size_t end = captured.frames();
    // isPlaying alone could hold while silence is written, so the level of the tail is measured as
    // well.
    EXPECT_GT(test::rmsLevel(captured.samples, captured.channels, end - captured.rate * 2, end), 0.04);

    player->stop();
    // The player goes first, and the queue then runs briefly so that work left from stopping
    // finishes while the engine and the favorites still exist.
    player.reset();
    mainQueue.runUntil([] { return false; }, 100ms);
}

}  // namespace
}  // namespace tavelo
