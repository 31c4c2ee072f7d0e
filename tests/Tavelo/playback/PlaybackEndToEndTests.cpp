// A play command through the controller and the live player with the real
// custom engine and a local Icecast server, in real time (bounded waits).

#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/MainQueuePump.h"

#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using test::RealTimeMainQueue;

class EmptyFavorites : public FavoritesListProviding {
public:
    std::vector<Station> favorites() const override { return {}; }
    void setOnFavoritesChanged(std::function<void(const std::vector<Station>&)>) override {}
    void selectStream(const FavoriteStationStream&, const Uuid&) override {}
};

TEST(PlaybackEndToEnd, PlayReachesPlayingAndStopSilencesTheEngine) {
    RealTimeMainQueue mainQueue;
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/control.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/control.mp3"));

    // Declared before the engine because the output factory keeps a reference to it, so it has to
    // outlive the engine's use of that factory.
    std::atomic<int> outputsMade{0};
    const auto wav = std::filesystem::path(std::getenv("HOME")) / "control.wav";
    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    // Swaps just the output in the default environment, so the rest of the engine stays real. Each
    // call counts as one output made, which the checks after the stop rely on.
    environment.makeOutput = makeAudioPacketOutputFactory([&outputsMade, wav] {
        ++outputsMade;
        return std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::realTime);
    });
    auto engine = ExperimentalEnginePlayer::create(std::move(environment));

    PlaybackController::reset();
    PlaybackController::registerAudioPlayer(engine);
    // The player gets this store as a raw pointer. Declaring it before the player keeps it alive
    // until the player's local reference is gone.
    RecentStationsStore recent(foundation::SettingsStore::standard(), rt::NotificationCenter::shared());
    PlayerDependencies deps;
    deps.recentStations = &recent;
    auto player = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard(), deps);
    auto favorites = std::make_shared<EmptyFavorites>();
    player->attachFavorites(favorites);
    // The same engine object is used three ways: registered as the audio player, given to the
    // player, and observing now-playing changes.
    player->addNowPlayingObserver(engine);
    PlaybackController::registerPlayerViewModel(player);

    Station station;
    station.name = "Local Icecast";
    station.streamURL = rig.url("/control.mp3");
    const auto result = PlaybackController::execute(PlaybackCommand{
        PlaybackCommandSource::userInterface, PlaybackCommandAction::playStation(station),
        PlaybackCommandContext::active(ActiveContext::favorites), false,
        CurrentStationSelectionBehavior::restartPlayback, false});
    ASSERT_FALSE(result.error);
    // The phase must already be active when execute returns, before the queue has been pumped;
    // reaching playing takes longer and is awaited next.
    EXPECT_TRUE(isActive(player->playbackPhase()));
    ASSERT_TRUE(mainQueue.runUntil([&] { return player->playbackPhase() == PlaybackPhase::playing; }, 20s))
        << "phase stayed " << static_cast<int>(player->playbackPhase());
    EXPECT_TRUE(engine->isPlaying());

    PlaybackController::execute(PlaybackCommand{PlaybackCommandSource::userInterface, PlaybackCommandAction::stop(),
                                                 PlaybackCommandContext::preserve(), false,
                                                 CurrentStationSelectionBehavior::restartPlayback, false});
    // A predicate that is never true makes the pump run for the full 300 ms, so work queued by the
    // stop can finish before the phase is read.
    mainQueue.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
    EXPECT_FALSE(engine->isPlaying());
    // Nothing more is rendered once stopped: the capture stops growing and no
    // new output is made.
    const auto makesBeforeWait = outputsMade.load();
    std::error_code ec;
    const auto sizeAfterStop = std::filesystem::file_size(wav, ec);
    mainQueue.runUntil([] { return false; }, 1s);
    EXPECT_EQ(std::filesystem::file_size(wav, ec), sizeAfterStop);
    EXPECT_EQ(outputsMade.load(), makesBeforeWait);
    // Without at least one output, the two checks above would say nothing about a capture that had
    // really begun.
    EXPECT_GE(outputsMade.load(), 1);

    // The controller drops its registrations first, then the test its player reference; the last
    // pump lets work queued by that teardown run while the locals still exist.
    PlaybackController::reset();
    player.reset();
    mainQueue.runUntil([] { return true; }, 0ms);
}

}  // namespace
}  // namespace tavelo
