// The custom engine keeps a station through a server restart, in real time:
// Icecast goes away for 5 s and comes back, and audio returns without help.

#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/IcecastRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays a live mount, takes the server away and expects the engine to bring the audio back by
// itself. The fixture installs a real main queue bound to the test's thread, and the engine's
// timers and callbacks make progress only while `runUntil` drains it. Every wait, the outage
// included, therefore goes through that helper.
class EngineIcecastRestartTest : public ::testing::Test {
protected:
    EngineIcecastRestartTest() : queue_(std::make_shared<rt::MainQueue>(rt::systemClock())) {
        previous_ = rt::setMainQueue(queue_);
        queue_->bindToCurrentThread();
        settings().set(settingsKey::autoReconnect, foundation::Value(true));
        // Stream fallback is off because with it the engine may give up after some failed attempts
        // instead of going on.
        settings().set(settingsKey::streamFallback, foundation::Value(false));
    }
    // The engine is stopped and released first, then the remaining work is drained while this
    // queue is still the main one. Only after that does the previous queue return.
    ~EngineIcecastRestartTest() override {
        if (engine) engine->stop();
        engine.reset();
        queue_->drainReady();
        rt::setMainQueue(previous_);
        settings().remove(settingsKey::autoReconnect);
        settings().remove(settingsKey::streamFallback);
    }
    static foundation::SettingsStore& settings() { return foundation::SettingsStore::standard(); }
    // Runs the real main queue until `done` holds or `bound` passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        // Work is drained before the condition is tested, and the condition before the deadline,
        // so a result that arrives in the last round still counts.
        const auto deadline = Clock::now() + bound;
        for (;;) {
            queue_->drainReady();
            if (done()) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    std::shared_ptr<rt::MainQueue> queue_;
    std::shared_ptr<rt::MainQueue> previous_;
    std::shared_ptr<ExperimentalEnginePlayer> engine;
};

TEST_F(EngineIcecastRestartTest, PlaysAgainAfterTheServerComesBack) {
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/live.mp3"));
    ASSERT_TRUE(rig.waitForMount("/live.mp3"));

    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    environment.nowPlaying = nullptr;
    const auto wav = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "restart.wav";
    environment.makeOutput = makeAudioPacketOutputFactory(
        [wav] { return std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::realTime); });
    engine = ExperimentalEnginePlayer::create(std::move(environment));
    int audioStarts = 0;
    engine->onBufferingChanged = [&](bool buffering) {
        if (!buffering && engine->isPlaying()) ++audioStarts;
    };

    Station station;
    station.name = "Local Icecast";
    station.streamURL = rig.url("/live.mp3");
    engine->play(station);
    ASSERT_TRUE(runUntil([&] { return engine->isPlaying(); }, 20s)) << "no audio at first";

    rig.stopServer();
    // The queue keeps running during the outage, so the engine can notice the loss and start its
    // attempts.
    runUntil([] { return false; }, 5s);
    ASSERT_TRUE(rig.startServer()) << rig.failure();
    ASSERT_TRUE(rig.waitForMount("/live.mp3"));
    // Audio starts up to this point must not count as the return, so the wait below asks for a
    // further one.
    const int before = audioStarts;
    const auto back = Clock::now();
    // Gaps of the watchdog's period, the attempt delays and the prebuffer: well inside a minute.
    ASSERT_TRUE(runUntil([&] { return audioStarts > before && engine->isPlaying(); }, 60s))
        << "no audio after the server came back";
    // Stricter than the 60 s wait above, so a slow return fails differently from none at all.
    EXPECT_LT(Clock::now() - back, 40s);
    EXPECT_TRUE(engine->isRunning());
}

}  // namespace
}  // namespace tavelo
