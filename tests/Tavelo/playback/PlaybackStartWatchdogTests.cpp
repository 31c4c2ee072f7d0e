// The start watchdog, driven through the live player in virtual time.

#include "PlaybackTestHarness.h"

#include "Tavelo/model/BufferingMode.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/playback/PlaybackStartWatchdogCoordinator.h"

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

// Checks that a start which stays silent is retried once, then reported as failed or recovered,
// and that the wait follows the buffering settings. The fixture starts a scripted engine that
// makes no sound, and each test then moves virtual time up to and past the deadlines. Outcomes are
// read from log lines, engine calls, the player's phase and the failure count. The delay
// calculation is also tested directly, without a player.
class WatchdogTest : public PlaybackTest {
protected:
    // Logs and engine calls are cleared after the start has settled, so what a test sees later
    // comes from the watchdog and not from the first play. Settings that affect the delay must be
    // written before this call.
    void startSilently(const Station& station) {
        engine->start = ScriptedEngine::Start::silent;
        makePlayer();
        PlaybackController::registerAudioPlayer(engine);
        PlaybackController::execute(command(PlaybackCommandAction::playStation(station)));
        vt.runUntilIdle();
        sink.clear();
        engine->calls.clear();
    }
    // Keeps the lines that begin with the watchdog prefix; rfind with position 0 is a starts-with
    // test.
    std::vector<std::string> watchdogLines() const {
        std::vector<std::string> out;
        for (const auto& line : shortcutLines())
            if (line.rfind("Playback start watchdog", 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(WatchdogTest, RelaxedSilentStartRetriesAt14sAndGivesUpAt28s) {
    writeBufferingMode(BufferingMode::relaxed);
    const Station station = makeStation("Silent");
    const std::string who = "station=Silent id=" + station.id.uuidString();
    startSilently(station);

    // Stops 100 ms short of the deadline, so the next step shows that the retry comes at 14 s and
    // not earlier.
    vt.advance(13900ms);
    EXPECT_TRUE(watchdogLines().empty());
    vt.advance(100ms);
    EXPECT_EQ(watchdogLines(), std::vector<std::string>{"Playback start watchdog retry " + who +
                                                        " busy=true delay=14s engine=ScriptedEngine"});
    // The first play was cleared from the call list, so this single entry is the retry.
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"playWithFastStart Silent"});
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::recovering);
    EXPECT_EQ(sink.entries().back().level, log::Level::error);

    // The second pass waits another full 14 s, which puts the final verdict at 28 s.
    vt.advance(13900ms);
    EXPECT_EQ(recoveryFailures, 0);
    vt.advance(100ms);
    EXPECT_EQ(watchdogLines().back(),
              "Playback start watchdog still silent " + who + " busy=true engine=ScriptedEngine");
    EXPECT_EQ(recoveryFailures, 1);
    vt.advance(60s);
    EXPECT_EQ(recoveryFailures, 1);  // once per arming
}

TEST_F(WatchdogTest, TheStationsOwnBufferSecondsSetTheDelay) {
    writeBufferingMode(BufferingMode::relaxed);
    Station station = makeStation("Buffered");
    // The station's 30 seconds replace the 14 s that relaxed mode gives by itself: the wait
    // becomes 36 s, or 35.9 s plus the last 100 ms.
    station.wifiBuffer = 30;
    startSilently(station);
    vt.advance(35900ms);
    EXPECT_TRUE(watchdogLines().empty());
    vt.advance(100ms);
    ASSERT_EQ(watchdogLines().size(), 1u);
    EXPECT_NE(watchdogLines()[0].find(" delay=36s "), std::string::npos);
}

TEST_F(WatchdogTest, SoundAfterTheRetryRecovers) {
    const Station station = makeStation("Late");
    startSilently(station);  // automatic mode: 12 s per pass
    vt.advance(12s);
    // Sound begins just after the retry at 12 s, so the second check at 24 s finds the engine
    // playing and reports a recovery instead of a failure.
    engine->playing = true;
    vt.advance(12s);
    EXPECT_EQ(watchdogLines().back(), "Playback start watchdog recovered station=Late id=" + station.id.uuidString());
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::playing);
    EXPECT_EQ(recoveryFailures, 0);
}

TEST_F(WatchdogTest, StoppingOrSwitchingStationsDuringTheWaitEndsIt) {
    const Station first = makeStation("First"), second = makeStation("Second");
    startSilently(first);
    player->stop();
    vt.advance(60s);
    EXPECT_TRUE(watchdogLines().empty());

    // Re-armed for the second station: only that arming may act.
    player->play(first, false);
    player->play(second, false);
    vt.advance(12s);
    ASSERT_EQ(watchdogLines().size(), 1u);
    EXPECT_NE(watchdogLines()[0].find("station=Second"), std::string::npos);
}

TEST(PlaybackStartWatchdogDelay, FollowsModeAndBuffers) {
    auto& settings = foundation::SettingsStore::standard();
    struct Case {
        BufferingMode mode;
        std::optional<std::int64_t> wifi, cellular;
        double expected;
    };
    // The rows with buffer values fit the seconds plus 6, held between 10 and 40: 30 gives 36, 2
    // gives 8 and is raised to 10, and 50 gives 56 and is cut to 40.
    const Case cases[] = {
        {BufferingMode::automatic, {}, {}, 12}, {BufferingMode::relaxed, {}, {}, 14},
        {BufferingMode::aggressive, {}, {}, 12}, {BufferingMode::relaxed, 30, {}, 36},
        {BufferingMode::automatic, 2, 1, 10},    {BufferingMode::standard, 50, {}, 40},
        {BufferingMode::manual, {}, {}, 10},
    };
    for (const auto& c : cases) {
        writeBufferingMode(c.mode, settings);
        Station s;
        s.wifiBuffer = c.wifi;
        s.cellularBuffer = c.cellular;
        EXPECT_EQ(PlaybackStartWatchdogCoordinator::defaultDelay(s, settings), c.expected)
            << rawValue(c.mode) << " " << c.wifi.value_or(-1);
    }
    // Manual mode reads the stored manual values.
    writeBufferingMode(BufferingMode::manual, settings);
    settings.set(settingsKey::cellularBuffer, 20.0);
    // The station has no buffer values of its own, so the stored 20 counts and gives 26, where
    // manual mode with nothing stored gave 10.
    EXPECT_EQ(PlaybackStartWatchdogCoordinator::defaultDelay(Station{}, settings), 26);
    // This test uses the shared settings store without the fixture, so it removes its keys itself
    // to keep them from reaching later tests.
    settings.remove(settingsKey::cellularBuffer);
    settings.remove(settingsKey::bufferingMode);
}

}  // namespace
}  // namespace tavelo::testing
