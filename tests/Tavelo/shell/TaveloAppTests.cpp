// The application as it is put together at start: the real TaveloApp with fakes
// only at the edges (loopback HTTP, a local Icecast, the WAV capture sink, a
// private session bus). The main queue runs on virtual time that follows real
// time while real audio flows, and runs ahead while only dead streams are tried.

#include "Tavelo/shell/TaveloApp.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/image/Image.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/engine/system/AudioPlayerMac.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"
#include "tests/Tavelo/shell/VolumeSignals.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
namespace fs = std::filesystem;

// Sets just the three fields the fallback tests depend on. They give the dead URL rank 1 and the
// selection, and the next stream rank 2 without it, so playback begins on the dead one.
FavoriteStationStream streamOf(const std::string& url, std::int64_t rank, bool selected) {
    FavoriteStationStream s;
    s.streamURL = url;
    s.streamRank = rank;
    s.isSelected = selected;
    return s;
}

// Shared setup for the tests below: a test that needs audio calls requireStreams, then startApp,
// then play, and waits with drive. The app, the player and the test all share this thread's main
// queue, so nothing queued there moves on until the test runs it.
class TaveloAppTest : public ::testing::Test {
protected:
    // Runs after the members are built, so wav already holds its path, and before startApp creates
    // an app that could open a sink.
    TaveloAppTest() { ::setenv("TAVELO_AUDIO_SINK", ("wav:" + wav.string()).c_str(), 1); }

    // The phase listener goes first, because it captures this fixture and shutdown may still
    // change the phase. The app is null when a test ended before startApp. The last run of the
    // queue lets leftover work finish while the server, the rig and the virtual time still exist.
    ~TaveloAppTest() override {
        phases_.disconnect();
        if (app) app->shutdown();
        PlaybackController::reset();
        player.reset();
        favorites.reset();
        app.reset();
        vt.runUntilIdle();
        ::unsetenv("TAVELO_AUDIO_SINK");
    }

    // Settings a test wants in force at start must be stored before this call. The phase listener
    // is connected after the start, so phaseLog holds later changes only.
    void startApp() {
        app = std::make_unique<TaveloApp>();
        app->start();
        vt.runUntilIdle();
        // These locks make the fixture a co-owner of both view models, which is why the destructor
        // has to release them as well.
        player = TaveloApp::sharedPlayer.lock();
        favorites = TaveloApp::sharedFavorites.lock();
        ASSERT_TRUE(player && favorites);
        phases_ = player->changed.connect([this](std::string_view property) {
            if (property == "playbackPhase") phaseLog.push_back(player->playbackPhase());
        });
    }

    // Runs the main queue with virtual time following real time; while `ahead`
    // holds, time runs forty times faster (retry waits on dead streams).
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds bound,
               const std::function<bool()>& ahead = {}) {
        using Clock = std::chrono::steady_clock;
        // The bound counts real time even while virtual time runs ahead: a 1 s bound with `ahead`
        // true covers about 40 s of virtual time.
        const auto deadline = Clock::now() + bound;
        auto last = Clock::now();
        for (;;) {
            vt.runUntilIdle();
            // Checked before the deadline, so the condition gets at least one look after the queue
            // has run, however short the bound.
            if (done()) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
            const auto now = Clock::now();
            // Measured from the previous sample rather than taken as 5 ms, so time spent in the
            // queue or in a slow `done` also counts and virtual time does not fall behind the
            // audio. A 5 ms step becomes 200 ms when running ahead.
            const auto elapsed = std::chrono::duration_cast<rt::Duration>(now - last);
            last = now;
            vt.advance(ahead && ahead() ? elapsed * 40 : elapsed);
        }
    }

    // Success means only that the controller took the command; whether sound follows is for the
    // caller to wait for with drive. A failed assertion leaves this helper, not the calling test.
    void play(const Station& station) {
        const auto result = PlaybackController::execute(PlaybackCommand{
            PlaybackCommandSource::userInterface, PlaybackCommandAction::playStation(station),
            PlaybackCommandContext::active(ActiveContext::favorites), false,
            CurrentStationSelectionBehavior::restartPlayback, false});
        ASSERT_FALSE(result.error);
    }

    // Empty when there is no current station, which equals no dead URL, so a drive that runs ahead
    // on dead streams drops back to real pace.
    std::string playingURL() const {
        const auto station = player->audio()->currentStation();
        return station ? station->effectiveStreamURL() : std::string();
    }
    // The phase alone cannot tell which mount is heard, so the captured tone must agree too. For
    // 440 a tone strictly between 435 and 445 passes, which keeps the 880 Hz mount apart. The
    // capture is read only once the phase is playing.
    bool audible(double tone) const {
        return player->playbackPhase() == PlaybackPhase::playing && std::abs(test::capturedTone(wav) - tone) < 5;
    }
    std::string state() const {
        return "phase " + std::to_string(static_cast<int>(player->playbackPhase())) + " url " + playingURL() +
               " tone " + std::to_string(test::capturedTone(wav));
    }

    // A local Icecast with a 440 Hz and an 880 Hz mount, and "streamFallback" on.
    void requireStreams() {
        // A skip or a fatal failure in here returns from this helper alone, so each caller has to
        // test for both before going on.
        rig_ = std::make_unique<test::IcecastRig>();
        TAVELO_REQUIRE_PEER(rig().started(), "Icecast", rig().failure());
        ASSERT_TRUE(rig().feedMp3("/low.mp3", 440));
        ASSERT_TRUE(rig().feedMp3("/high.mp3", 880));
        ASSERT_TRUE(rig().waitForMount("/low.mp3"));
        ASSERT_TRUE(rig().waitForMount("/high.mp3"));
        foundation::SettingsStore::standard().set(settingsKey::streamFallback, foundation::Value(true));
    }

    // Declared first, so it is built before the bus, the app and the server and destroyed after
    // them.
    rt::VirtualTime vt;
    test::PrivateSessionBus bus;
    const fs::path wav = fs::path(std::getenv("HOME")) / "capture.wav";
    std::unique_ptr<TaveloApp> app;
    std::shared_ptr<PlayerViewModel> player;
    std::shared_ptr<FavoritesViewModel> favorites;
    // One entry for each "playbackPhase" change, read at the moment of the signal. It keeps
    // short-lived phases that a later look at the player would miss; tests clear it to watch a
    // single step.
    std::vector<PlaybackPhase> phaseLog;
    LoopbackHttpServer server;
    // Valid only after requireStreams has created the rig; the pointer is not checked.
    test::IcecastRig& rig() { return *rig_; }

private:
    std::unique_ptr<test::IcecastRig> rig_;
    rt::Connection phases_;
};

TEST_F(TaveloAppTest, WithoutAnEngineSettingTheCustomEngineIsTheOneAndIsWiredForNowPlaying) {
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    startApp();
    auto engine = std::dynamic_pointer_cast<ExperimentalEnginePlayer>(player->audio());
    // The cast gives null for any other engine, and the message then names the one that was found.
    ASSERT_TRUE(engine) << PlaybackController::engineName(player->audio().get());
    EXPECT_EQ(PlaybackController::registeredAudioPlayer(), player->audio());
    EXPECT_EQ(PlaybackController::registeredPlayerViewModel(), player);
    // The engine hears every now-playing change, and the desktop sees the player.
    const auto& observers = player->nowPlayingUpdates().observers;
    EXPECT_EQ(observers.size(), 1u);
    // The emptiness check guards front(), since the size check above does not stop the test.
    EXPECT_TRUE(!observers.empty() && observers.front().lock() == engine);
    EXPECT_EQ(bus.run({"playerctl", "-l"}).output, "tavelo\n");
}

// The desktop's media controls show the player's volume, set it as the volume
// slider does, and hear of a change the program makes itself.
TEST_F(TaveloAppTest, TheMediaControlsVolumeIsThePlayersVolume) {
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    auto& settings = foundation::SettingsStore::standard();
    settings.set(settingsKey::macPlayerVolume, foundation::Value(0.6));
    startApp();
    const auto client = [&](std::vector<std::string> argv) {
        // The client waits for an answer from this very process, so the call goes through a helper
        // that is given the virtual time to pump meanwhile.
        return test::callWhilePumping(vt, [&] { return bus.run(argv).output; });
    };
    EXPECT_EQ(client({"playerctl", "-p", "tavelo", "volume"}), "0.600000\n");

    // Created after the first volume read and before the first change, so the list compared at the
    // end covers just the two changes.
    test::VolumeSignals signals;
    const auto heard = [&](double value) {
        return test::pumpUntil(vt, [&] {
            const auto all = signals.values();
            return !all.empty() && all.back() == value;
        });
    };
    // As the volume slider sets it.
    settings.set(settingsKey::macPlayerVolume, foundation::Value(0.25));
    EXPECT_TRUE(heard(0.25));
    EXPECT_EQ(client({"playerctl", "-p", "tavelo", "volume"}), "0.250000\n");
    // Set by the media controls: stored for the engine to play at.
    client({"playerctl", "-p", "tavelo", "volume", "0.7"});
    EXPECT_DOUBLE_EQ(settings.doubleValue(settingsKey::macPlayerVolume), 0.7);
    EXPECT_TRUE(heard(0.7));
    // The whole list is compared, so a repeated signal for either change would fail here even
    // though heard() looks only at the last value.
    EXPECT_EQ(signals.values(), (std::vector<double>{0.25, 0.7}));
}

TEST_F(TaveloAppTest, WithTheCustomEngineSwitchedOffOnlyTheSystemPlayerRuns) {
    foundation::SettingsStore::standard().set(settingsKey::useExperimentalEngine, foundation::Value(false));
    startApp();
    EXPECT_EQ(player->audio(), AudioPlayerMac::shared());
    EXPECT_EQ(PlaybackController::registeredAudioPlayer(), player->audio());
    const auto& observers = player->nowPlayingUpdates().observers;
    // Fatal, because the next line takes front() and needs an element there.
    ASSERT_EQ(observers.size(), 1u);
    EXPECT_EQ(observers.front().lock(), AudioPlayerMac::shared());
}

TEST_F(TaveloAppTest, ArtworkIsKeptAtEightHundredPixelsAtMost) {
    // Twice the limit in width: 1600 by 1200 must come back as 800 by 600, the longer side capped
    // and the 4:3 shape kept.
    auto canvas = image::Image::transparentCanvas(1600, 1200);
    const auto png = *canvas->encode("png");
    server.route("/cover.png", LoopbackHttpServer::Reply::text(std::string(png.begin(), png.end()), "image/png"));
    startApp();
    std::optional<ImageBytes> stored;
    bool done = false;
    // The lambda is a coroutine and reaches its captures through the closure object, so it is kept
    // in a named variable that outlives the task.
    auto load = [&]() -> rt::Task {
        stored = co_await ImageCache::shared().imageData(server.url("/cover.png"));
        // Kept apart from `stored`, which is also empty after a failed load; this way a failure
        // ends the wait at once instead of using up the bound.
        done = true;
    };
    rt::Task task = load();
    ASSERT_TRUE(drive([&] { return done; }, 10s));
    ASSERT_TRUE(stored);
    const auto info = image::Image::probe(*stored);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 800);
    EXPECT_EQ(info->height, 600);
}

TEST_F(TaveloAppTest, AFavoriteWhoseFirstStreamIsGonePlaysItsSecond) {
    requireStreams();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    server.route("/gone.mp3", LoopbackHttpServer::Reply::status(404));
    const std::string dead = server.url("/gone.mp3");
    startApp();
    Station station;
    station.name = "Two streams";
    station.streamURL = dead;
    station.catalogStreams = std::vector{streamOf(dead, 1, true), streamOf(rig().url("/low.mp3"), 2, false)};
    favorites->addFavorite(station);
    // The fallback record is gone again by the time the second stream is heard, so it has to be
    // caught in passing by a listener.
    bool recorded = false;
    rt::Connection watch = player->changed.connect([&](std::string_view property) {
        if (property == "streamFallbackStationID" && player->streamFallbackStationID() == station.id) recorded = true;
    });

    play(station);
    // Time runs ahead only while the dead URL is current; once the player switches, it returns to
    // real pace so the Icecast audio can be captured.
    ASSERT_TRUE(drive([&] { return audible(440); }, 40s, [&] { return playingURL() == dead; })) << state();
    EXPECT_TRUE(recorded);
    EXPECT_EQ(playingURL(), rig().url("/low.mp3"));
    // The switch went through the saved favorite.
    EXPECT_EQ(favorites->list().front().effectiveStreamURL(), rig().url("/low.mp3"));
    // The record clears once the second stream is audible.
    EXPECT_FALSE(player->streamFallbackStationID());
    EXPECT_TRUE(player->streamFallbackTriedURLs().empty());
}

TEST_F(TaveloAppTest, WhenEveryStreamIsGonePlaybackStopsAndALaterPlayWorks) {
    requireStreams();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    server.route("/a.mp3", LoopbackHttpServer::Reply::status(404));
    server.route("/b.mp3", LoopbackHttpServer::Reply::status(404));
    const std::set<std::string> dead{server.url("/a.mp3"), server.url("/b.mp3")};
    startApp();
    Station station;
    station.name = "Dead";
    station.streamURL = server.url("/a.mp3");
    station.catalogStreams =
        std::vector{streamOf(server.url("/a.mp3"), 1, true), streamOf(server.url("/b.mp3"), 2, false)};
    favorites->addFavorite(station);

    play(station);
    // The log must have an entry first: before playback has begun, an idle phase would otherwise
    // end the wait at once.
    const bool stopped = drive([&] { return !phaseLog.empty() && !isActive(player->playbackPhase()); }, 40s,
                               [&] { return dead.count(playingURL()) > 0; });
    ASSERT_TRUE(stopped) << state();
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
    // Nothing left behind that would bring the phase back to a busy one.
    ASSERT_FALSE(drive([&] { return isActive(player->playbackPhase()); }, 1s, [] { return true; }));
    EXPECT_FALSE(player->streamFallbackStationID());

    // The streams come back: a later Play plays.
    for (const char* path : {"/a.mp3", "/b.mp3"}) server.route(path, LoopbackHttpServer::Reply::redirect(rig().url("/low.mp3")));
    // Plays the saved favorite rather than the local copy, as the fallback may have changed its
    // chosen stream. Both paths now redirect to the live mount, so either choice leads to 440 Hz.
    play(favorites->list().front());
    EXPECT_TRUE(drive([&] { return audible(440); }, 30s)) << state();
}

TEST_F(TaveloAppTest, EditingThePlayingFavoriteRestartsOnItsNewStreamAndARenameOnlyRetitles) {
    requireStreams();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    startApp();
    Station station;
    station.name = "Edited";
    station.streamURL = rig().url("/low.mp3");
    favorites->addFavorite(station);
    play(station);
    ASSERT_TRUE(drive([&] { return audible(440); }, 30s)) << state();

    // Drops the phases of the first start, so that any entry from here on comes from the edits.
    phaseLog.clear();
    Station renamed = favorites->list().front();
    renamed.name = "Renamed";
    favorites->replaceFavorite(renamed);
    vt.runUntilIdle();
    EXPECT_EQ(player->currentStation()->name, "Renamed");
    ASSERT_TRUE(player->stationInfo().station());
    EXPECT_EQ(player->stationInfo().station()->name, "Renamed");
    (void)drive([] { return false; }, 300ms);  // room for a restart to show
    EXPECT_TRUE(phaseLog.empty()) << phaseLog.size() << " phase changes on a rename";
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::playing);

    // Copied afresh from the list, so it carries the new name that the last check expects along
    // with the new URL.
    Station moved = favorites->list().front();
    moved.streamURL = rig().url("/high.mp3");
    favorites->replaceFavorite(moved);
    // No virtual time is advanced here: the switch to the new URL must follow from the work
    // already queued.
    vt.runUntilIdle();
    EXPECT_EQ(playingURL(), rig().url("/high.mp3"));
    // Looked up in the log because the player may already have moved past the starting phase.
    EXPECT_TRUE(std::find(phaseLog.begin(), phaseLog.end(), PlaybackPhase::starting) != phaseLog.end());
    EXPECT_TRUE(drive([&] { return audible(880); }, 30s)) << state();
    EXPECT_EQ(player->currentStation()->name, "Renamed");
}

}  // namespace
}  // namespace tavelo
