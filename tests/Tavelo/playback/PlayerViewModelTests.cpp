// The live player through the command entry, the engine callbacks and the
// lifecycle notifications, in virtual time.

#include "PlaybackTestHarness.h"

#include "Tavelo/model/RemoteCommandCenter.h"

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

// Installs the remote center before the test body makes a player, so the player's targets land on
// it. TearDown clears the shared center while the player still exists, as the fixture's destructor
// releases the player later.
class PlayerTest : public PlaybackTest {
protected:
    void SetUp() override {
        center_ = std::make_shared<InMemoryRemoteCommandCenter>();
        RemoteCommandCenter::setShared(center_);
    }
    void TearDown() override { RemoteCommandCenter::setShared(nullptr); }

    // Needs a player that already exists. From this call on, each announced change of the phase
    // adds the value it has at that moment to phases; earlier phases are not recorded.
    std::vector<PlaybackPhase> recordPhases() {
        phaseConnection_ = player->changed.connect([this](std::string_view name) {
            if (name == "playbackPhase") phases.push_back(player->playbackPhase());
        });
        return {};
    }
    // Steps virtual time a millisecond at a time until the player plays (at most 5 s).
    bool pumpUntilPlaying() {
        // The phase is checked before each step, so time stands at the first millisecond seen as
        // playing when this returns true. Tests can then measure a delay from that point exactly.
        for (int ms = 0; ms < 5000; ++ms) {
            if (player->playbackPhase() == PlaybackPhase::playing) return true;
            vt.advance(1ms);
        }
        return false;
    }

    std::shared_ptr<InMemoryRemoteCommandCenter> center_;
    std::vector<PlaybackPhase> phases;
    rt::Connection phaseConnection_;
};

TEST_F(PlayerTest, AStartHeardAfterOneSecondIsPlayingBy1200msWithOneStateChange) {
    engine->start = ScriptedEngine::Start::audibleAfter;
    // The timeline of the start: buffering is reported at 0 ms and ends at 500 ms with the engine
    // still silent, sound comes at 1000 ms, and by 1100 ms the phase has to be playing.
    engine->audibleDelay = 1s;
    engine->bufferingEndsAfter = 500ms;
    // The command enters through the controller, so the engine and the player are both registered
    // before it is sent.
    PlaybackController::registerAudioPlayer(engine);
    makePlayer();
    const Station station = makeStation("Audible");
    // Drops what the set-up may have posted, so the counts below belong to the command alone.
    notes.entries.clear();

    PlaybackController::execute(command(PlaybackCommandAction::playStation(station)));
    vt.advance(1100ms);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::playing);
    // The extra 100 ms gives a second announcement time to appear. One has to cover the whole way
    // from the start to playing.
    vt.advance(100ms);
    EXPECT_EQ(notes.count(notification::playbackStateDidChange), 1u);
    EXPECT_EQ(notes.count(notification::currentStationDidChange), 1u);
    EXPECT_TRUE(defaults().boolValue(settingsKey::wasPlayingOnQuit));
    // The watchdog was cancelled on reaching playing: nothing happens later.
    vt.advance(60s);
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play Audible"});
    // The command passes through both the controller and the player, yet it must count as a single
    // start: one ownership claim and one recent station.
    EXPECT_EQ(ownership->claims.size(), 1u);
    ASSERT_EQ(recent.stations().size(), 1u);
    EXPECT_EQ(recent.stations()[0].id, station.id);
}

TEST_F(PlayerTest, RemoteToggleWhileBufferingStops) {
    engine->start = ScriptedEngine::Start::silent;
    engine->bufferingEndsAfter = 10s;
    makePlayer();
    player->play(makeStation("Buffering"), false);
    // The engine reported buffering from inside the play call, and the phase is nevertheless still
    // starting a second later. That is why the report is given once more, directly to the phase
    // coordinator.
    vt.advance(1s);
    ASSERT_EQ(player->playbackPhase(), PlaybackPhase::starting);
    player->playbackPhaseCoordinator().engineBufferingChanged(true);
    ASSERT_EQ(player->playbackPhase(), PlaybackPhase::buffering);

    // Buffering is a busy phase, so the toggle stops it although the engine is silent. A silent
    // playing phase would be repaired instead.
    center_->send(RemoteCommand::togglePlayPause);
    vt.runUntilIdle();
    EXPECT_EQ(shortcutLines().back(), "Remote command toggle");
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
    EXPECT_EQ(transportCalls().back(), "stop");
    EXPECT_FALSE(defaults().boolValue(settingsKey::wasPlayingOnQuit));
}

TEST_F(PlayerTest, EngineSwitchWhilePlayingRestartsOnTheNewEngineWithTheWatchdogArmed) {
    makePlayer();
    PlaybackController::registerAudioPlayer(engine);
    const Station station = makeStation("Switch");
    player->play(station, false);
    vt.advance(12s);  // the watchdog's first check finds it audible
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::playing);
    vt.runUntilIdle();
    // Recording begins after the phase has been set by hand, so the list holds just what the
    // engine switch causes.
    recordPhases();

    auto next = std::make_shared<ScriptedEngine>();
    // The new engine never becomes audible, which gives its watchdog something to find.
    next->start = ScriptedEngine::Start::silent;
    player->switchAudioEngine(next);
    vt.runUntilIdle();
    // The old engine is stopped and the new one is asked to play the same station. The player
    // passes through stopped to starting, and no other phase is announced on the way.
    EXPECT_EQ(transportCalls().back(), "stop");
    EXPECT_EQ(transportCalls(*next), std::vector<std::string>{"play Switch"});
    EXPECT_EQ(phases, (std::vector<PlaybackPhase>{PlaybackPhase::stopped, PlaybackPhase::starting}));
    // The switch also replaces the engine held by the controller; otherwise later commands would
    // still go to the old one.
    EXPECT_EQ(PlaybackController::registeredAudioPlayer(), next);
    EXPECT_EQ(player->audio(), next);
    // The stop's transition did not cancel the new arming.
    EXPECT_FALSE(player->playbackStartWatchdog().task().isCancelled());
    // After 12 s the watchdog finds the new engine silent and asks again, this time through
    // playWithFastStart.
    vt.advance(12s);
    EXPECT_EQ(transportCalls(*next).back(), "playWithFastStart Switch");
    // Callbacks now come from the new engine.
    next->onBufferingChanged(true);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::buffering);
}

TEST_F(PlayerTest, StopDefersTheMetadataResetAndIgnoresInactivePhases) {
    makePlayer();
    player->play(makeStation("Stopper"), false);
    player->setNowPlayingArtist("Artist");
    // The 30 minutes are the 1800 seconds in the line checked below: 30 times 60, with no virtual
    // time gone by.
    PlaybackController::setSleepTimer(30);
    vt.runUntilIdle();
    sink.clear();

    // The sleep timer is cancelled within the call, while the song text is cleared one turn later.
    // Both halves are checked separately.
    player->stop();
    EXPECT_EQ(player->nowPlayingArtist(), "Artist");  // until this turn ends
    EXPECT_FALSE(player->sleepActive());
    EXPECT_FALSE(PlaybackController::sleepTimerDeadline());
    vt.runUntilIdle();
    EXPECT_FALSE(player->nowPlayingArtist());
    EXPECT_EQ(shortcutLines().front(), "Sleep timer canceled active=true remainingSeconds=1800");

    // Stopped: a second stop neither stops the engine nor touches a timer.
    PlaybackController::setSleepTimer(5);
    engine->calls.clear();
    // The timer and this flag are set by hand to give the second stop something to disturb. If it
    // did not return early, the flag would turn false and the deadline would be gone.
    defaults().set(settingsKey::wasPlayingOnQuit, foundation::Value(true));
    player->stop();
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(defaults().boolValue(settingsKey::wasPlayingOnQuit));
    EXPECT_TRUE(PlaybackController::sleepTimerDeadline());
}

TEST_F(PlayerTest, RepeatedResumesWhileStartingLogOnce) {
    engine->start = ScriptedEngine::Start::silent;
    makePlayer();
    // The random part of the name keeps the expected line unlike the line of any other station.
    const Station station = makeStation("Resumer-" + Uuid::random().uuidString());
    player->setCurrentStation(station);
    player->resumePlayback();
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::starting);
    EXPECT_TRUE(engine->calls.empty());  // the engine is asked on a later turn
    player->resumePlayback();
    player->resumePlayback();
    vt.advance(1s);
    // The first of four resumes starts the station. The next two come before the queue has run and
    // this one a second later; all three find the phase at starting, and together they write one
    // line and add no play call.
    player->resumePlayback();
    const std::string ignored = "Resume ignored while starting station=" + station.name + " id=" + station.id.uuidString();
    const auto lines = shortcutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ignored), 1);
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play " + station.name});
}

TEST_F(PlayerTest, NextWhileStoppedOnlySelects) {
    const Station a = makeStation("A"), b = makeStation("B");
    favorites->list = {a, b};
    makePlayer();
    player->setCurrentStation(a);
    // Returns the station it moved to. As nothing was playing, B is merely loaded and the engine
    // is told of it without a play call.
    EXPECT_EQ(player->playNext(false), b);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::loaded);
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"setCurrentStation B"});
    // Looks for the stored object itself, which is stricter than reading false: selecting a
    // station must not write the key at all.
    EXPECT_FALSE(foundation::SettingsStore::standard().storedObject(settingsKey::wasPlayingOnQuit));
    // A remote next while loaded selects again without starting anything.
    center_->send(RemoteCommand::nextTrack);
    vt.runUntilIdle();
    EXPECT_EQ(player->currentStation(), a);
    EXPECT_EQ(transportCalls().back(), "setCurrentStation A");
}

TEST_F(PlayerTest, BecomingActiveWhilePlayingButSilentStops) {
    makePlayer();
    player->play(makeStation("Quiet"), false);
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::playing);
    // The engine falls silent without a callback, so the phase still says playing. Becoming active
    // is the moment when the player compares the two and stops.
    engine->playing = false;
    rt::NotificationCenter::shared().post(notification::applicationWillBecomeActive);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::playing);  // on a later turn
    vt.runUntilIdle();
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
}

TEST_F(PlayerTest, ColdCommandsReachAPlayerWhoseObserversStarted) {
    const Station a = makeStation("A");
    // The station goes into both places: the settings for the controller, which has no registered
    // player to ask, and the fake's list for the player.
    storeFavorites({a});
    favorites->list = {a};
    PlaybackController::registerAudioPlayer(engine);
    // The player is attached to its favorites but unknown to the controller, so the command
    // reaches it through a notification on a later turn. That is why there is no current station
    // right after execute.
    makePlayer(/*registerWithController=*/false);
    PlaybackController::execute(command(PlaybackCommandAction::playStationID(a.id.uuidString())));
    EXPECT_FALSE(player->currentStation());
    vt.runUntilIdle();
    EXPECT_EQ(player->currentStation(), a);
    EXPECT_TRUE(isActive(player->playbackPhase()));
    // rfind with position 0 tests for a prefix, so the rest of the line is free to vary.
    EXPECT_EQ(shortcutLines().back().rfind("Player view model mirrored shortcut playback with favorites context", 0), 0u);

    // The cold stop brings the player to stopped without touching the engine again.
    PlaybackController::execute(command(PlaybackCommandAction::stop()));
    // Cleared between the command and the queue turn, so that a further stop sent by the player
    // when it catches up would be seen.
    engine->calls.clear();
    vt.runUntilIdle();
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
    EXPECT_TRUE(transportCalls().empty());
}

TEST_F(PlayerTest, StationEditsAndClearingFollowTheIdentifier) {
    makePlayer();
    Station a = makeStation("A");
    player->setCurrentStation(a);
    notes.entries.clear();
    // The identifier stays the same, so this is an edit of the current station and not a change of
    // station: the shown name follows and nothing is posted.
    a.name = "A renamed";
    player->setCurrentStation(a);
    EXPECT_EQ(player->stationInfo().station()->name, "A renamed");
    EXPECT_TRUE(notes.entries.empty());
    // With no station there is no identifier to carry, so the entry is the bare name.
    player->setCurrentStation(std::nullopt);
    EXPECT_EQ(notes.entries, std::vector<std::string>{"currentStationDidChange"});
    // The stored identifier survives the clearing and still names the last station.
    EXPECT_EQ(defaults().string(settingsKey::currentStationID), a.id.uuidString());
}

TEST_F(PlayerTest, MetadataChangesAreAnnouncedOnceTheySettle) {
    makePlayer();
    player->setCurrentStation(makeStation("Meta"));
    int announced = 0;
    auto token = rt::NotificationCenter::shared().addObserver(notification::nowPlayingMetadataDidChange,
                                                              [&](const rt::Notification&) { ++announced; });
    int formatChanges = 0;
    auto connection = player->changed.connect([&](std::string_view n) { formatChanges += n == "streamFormat"; });
    player->setNowPlayingArtist("X");
    vt.advance(100ms);
    player->setNowPlayingTitle("Y");
    vt.advance(100ms);
    // Each change restarts a wait of 150 ms. The artist is set at 0 ms and would be due at 150,
    // but the title at 100 ms moves that to 250. So nothing is announced at 200 ms, and one
    // announcement covers both at 250 ms.
    EXPECT_EQ(announced, 0);
    vt.advance(50ms);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(player->stationInfo().title(), "Y");

    engine->onStreamInfoUpdate("MP3", 128);
    // The second report carries the same format and bitrate, so the change is announced once.
    engine->onStreamInfoUpdate("MP3", 128);
    EXPECT_EQ(formatChanges, 1);
    EXPECT_EQ(player->streamBitrate(), 128);
}

TEST_F(PlayerTest, ShortcutSleepRequestsOnlyActivateWithPositiveMinutes) {
    makePlayer();
    // Zero minutes and a post with no minutes at all are both ignored, so neither may switch the
    // sleep state on.
    rt::NotificationCenter::shared().post(notification::setSleepTimerFromShortcut, {{"minutes", std::int64_t{0}}});
    rt::NotificationCenter::shared().post(notification::setSleepTimerFromShortcut);
    vt.runUntilIdle();
    EXPECT_FALSE(player->sleepActive());
    postSetSleepTimerFromShortcut(10);
    vt.runUntilIdle();
    EXPECT_TRUE(player->sleepActive());
    rt::NotificationCenter::shared().post(notification::cancelSleepTimerFromShortcut);
    vt.runUntilIdle();
    EXPECT_FALSE(player->sleepActive());
}

// Recognition is offered half a second after playback is heard, and withdrawn at once on a stop.
TEST_F(PlayerTest, RecognitionIsOfferedHalfASecondAfterPlaybackIsHeard) {
    engine->bufferingEndsAfter = 100ms;
    PlaybackController::registerAudioPlayer(engine);
    makePlayer();
    PlaybackController::execute(command(PlaybackCommandAction::playStation(makeStation("Heard"))));
    // Time stops at the millisecond in which playing is first seen. The 499 ms and the 1 ms below
    // therefore add up to 500 ms after that moment, and readiness must not come any earlier.
    ASSERT_TRUE(pumpUntilPlaying());
    EXPECT_FALSE(player->isShazamReady());
    vt.advance(499ms);
    EXPECT_FALSE(player->isShazamReady());
    vt.advance(1ms);
    EXPECT_TRUE(player->isShazamReady());
    PlaybackController::execute(command(PlaybackCommandAction::stop()));
    vt.runUntilIdle();
    EXPECT_FALSE(player->isShazamReady());
}

// Recognition that records which of the automatic loop's calls reached it.
struct LoopCallRecorder final : ShazamCoordinating {
    void setPlayer(std::weak_ptr<PlayerViewModel>) override {}
    void startRecognition(RecognitionRequestSource) override {}
    void cancelRecognition() override {}
    void stopManualShazamTracking(bool, bool) override {}
    // Only this call and the start below are recorded, so a list shows what readiness did to the
    // automatic loop and nothing else.
    void stopAutoShazam() override { calls.push_back("stop"); }
    void startAutoShazamIfNeeded() override { calls.push_back("start"); }
    // The fixed answers say that nothing is running and that recognition is available, so the
    // recorded calls do not depend on any state in this fake.
    bool isManualTrackingRunning() const override { return false; }
    bool isAutoLoopRunning() const override { return false; }
    bool isRecognitionAvailable() const override { return true; }
    std::vector<std::string> calls;
};

// A rebuffer (playing, buffering, playing again) refreshes readiness and with
// it starts the automatic loop afresh on a station that uses it, or stops it:
// a pending wait and the last match from before the rebuffer do not survive.
TEST_F(PlayerTest, ARebufferStartsTheAutomaticLoopAfreshOrStopsIt) {
    // Each round makes its own recorder and player and reuses the fixture's engine. The stop at
    // the end of a round leaves the engine idle for the next one.
    for (const bool autoShazam : {true, false}) {
        SCOPED_TRACE(autoShazam ? "automatic" : "manual");
        auto recorder = std::make_shared<LoopCallRecorder>();
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.shazamCoordinator = recorder;
        engine->bufferingEndsAfter = 100ms;
        PlaybackController::registerAudioPlayer(engine);
        player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
        player->attachFavorites(favorites);
        PlaybackController::registerPlayerViewModel(player);
        Station station = makeStation("Rebuffering");
        // In the manual round the field is left as the station is made and not set to false, so
        // the default has to stop the loop too.
        if (autoShazam) station.autoShazam = true;
        PlaybackController::execute(command(PlaybackCommandAction::playStation(station)));
        ASSERT_TRUE(pumpUntilPlaying());
        vt.runUntilIdle();
        // Reaching playing may already have called the loop. Those calls are dropped so that the
        // lists below belong to the rebuffer.
        recorder->calls.clear();

        const std::string expected = autoShazam ? "start" : "stop";
        // Both halves of the rebuffer are checked on their own, and each must cause exactly one
        // call: "start" in the automatic round, "stop" in the manual one.
        for (const bool buffering : {true, false}) {
            engine->onBufferingChanged(buffering);
            vt.runUntilIdle();
            EXPECT_EQ(recorder->calls, std::vector<std::string>{expected}) << (buffering ? "to buffering" : "back");
            recorder->calls.clear();
        }
        PlaybackController::execute(command(PlaybackCommandAction::stop()));
        vt.runUntilIdle();
    }
}

// A shown song reverts to the bare station 30 s after the revert is scheduled, unless it is cancelled.
TEST_F(PlayerTest, AShownSongRevertsToTheStationAfter30sUnlessCancelled) {
    makePlayer();
    player->setCurrentStation(makeStation("Shown"));
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "kept");
        // Set again in each round, because the revert of the first round has cleared it.
        player->setNowPlayingArtist("Artist");
        player->shazamDisplayRevert().schedule();
        // Stops 100 ms short of the 30 s, where the song must still be shown. The last 100 ms
        // reach the due time exactly.
        vt.advance(29900ms);
        EXPECT_EQ(player->nowPlayingArtist(), std::optional<std::string>("Artist"));
        // The cancel comes 100 ms before the revert is due, so the artist must still be there once
        // 30 s have passed.
        if (cancelled) player->cancelShazamDisplayRevert();
        vt.advance(100ms);
        EXPECT_EQ(player->nowPlayingArtist(), cancelled ? std::optional<std::string>("Artist") : std::nullopt);
    }
}

}  // namespace
}  // namespace tavelo::testing
