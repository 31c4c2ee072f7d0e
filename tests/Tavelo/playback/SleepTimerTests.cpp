// The controller's sleep timer and the player's mirror of it, in virtual time.

#include "PlaybackTestHarness.h"

#include <limits>

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

// The virtual wall clock starts at 2026-01-01T00:00:00Z.
TEST_F(PlaybackTest, ASecondSetReplacesTheFirstWithOneExpiry) {
    PlaybackController::registerAudioPlayer(engine);
    PlaybackController::setSleepTimer(15);
    vt.advance(1min);
    PlaybackController::setSleepTimer(30);
    // The second set came at 00:01:00, so these steps bring the clock to 00:30:59, one second
    // before the new deadline. They also carry it past 00:15:00, where the replaced timer would
    // have elapsed.
    vt.advance(29min);
    vt.advance(59s);
    EXPECT_EQ(PlaybackController::sleepTimerMinutes(), 30);
    vt.advance(1s);
    // Two idle hours give a leftover or repeated expiry time to show. The exact list of lines and
    // the single "stop" below would both catch it.
    vt.advance(2h);
    EXPECT_EQ(shortcutLines(), (std::vector<std::string>{
                                   "Registered audio player engine=ScriptedEngine",
                                   "Sleep timer set minutes=15 deadline=2026-01-01T00:15:00.000Z",
                                   "Sleep timer set minutes=30 deadline=2026-01-01T00:31:00.000Z",
                                   "Sleep timer elapsed minutes=30 deadline=2026-01-01T00:31:00.000Z",
                               }));
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "stop"), 1);
    EXPECT_FALSE(PlaybackController::sleepTimerDeadline());
    EXPECT_FALSE(PlaybackController::sleepTimerMinutes());
}

TEST_F(PlaybackTest, CancelReportsTheSecondsLeftRoundedUp) {
    PlaybackController::setSleepTimer(1);
    // Leaves 60 - 49.8 = 10.2 s on the timer, which the line reports as 11. A fractional literal
    // is a floating-point duration, and chrono turns that into an integral one only by an explicit
    // cast.
    vt.advance(std::chrono::duration_cast<rt::Duration>(49.8s));
    sink.clear();
    notes.entries.clear();
    PlaybackController::cancelSleepTimer();
    EXPECT_EQ(shortcutLines(), std::vector<std::string>{"Sleep timer canceled active=true remainingSeconds=11"});
    EXPECT_EQ(notes.entries, std::vector<std::string>{"cancelSleepTimerFromShortcut"});
    // Goes well past the one-minute deadline, so a cancel that only logged and left the timer
    // armed would be seen here.
    vt.advance(5min);
    EXPECT_FALSE(sink.contains("elapsed"));

    // Nothing running: still a line and a notification.
    PlaybackController::cancelSleepTimer();
    EXPECT_EQ(shortcutLines().back(), "Sleep timer canceled active=false");
    EXPECT_EQ(notes.count(notification::cancelSleepTimerFromShortcut), 2u);
    // With no deadline set the answer is 0, even for a moment that lies before the present.
    EXPECT_EQ(PlaybackController::remainingSleepSeconds(vt.clock().wallNow() - 1s), 0);
}

TEST_F(PlaybackTest, ExpiryStopsTheEngineAndBringsThePlayerToStopped) {
    PlaybackController::registerAudioPlayer(engine);
    makePlayer();
    player->play(makeStation("Sleepy"), false);
    PlaybackController::setSleepTimer(20);
    // The player follows the timer through queued work, so the queue is drained before its mirror
    // is examined.
    vt.runUntilIdle();
    EXPECT_TRUE(player->sleepActive());
    EXPECT_EQ(notes.count("setSleepTimerFromShortcut 20"), 1u);
    // Establishes that playing had set the flag; otherwise the false value after the expiry would
    // prove nothing.
    EXPECT_TRUE(defaults().boolValue(settingsKey::wasPlayingOnQuit));

    vt.advance(20min);
    EXPECT_EQ(transportCalls().back(), "stop");
    EXPECT_FALSE(defaults().boolValue(settingsKey::wasPlayingOnQuit));
    EXPECT_EQ(notes.count(notification::stopPlaybackFromShortcut), 1u);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
    EXPECT_FALSE(player->sleepActive());
    // The player's stop handling found no timer left to cancel.
    EXPECT_FALSE(sink.contains("Sleep timer canceled"));
}

}  // namespace
}  // namespace tavelo::testing

namespace tavelo::testing {
namespace {

TEST_F(PlaybackTest, AnOutOfRangeDurationIsBoundedInsteadOfOverflowing) {
    // About 4.6e18 minutes: converting that to seconds multiplies by 60 and no longer fits 64
    // bits. A wrapped deadline could land in the past and elapse at once, which is why the
    // deadline is compared with the present.
    PlaybackController::setSleepTimer(std::numeric_limits<std::int64_t>::max() / 2);
    ASSERT_TRUE(PlaybackController::sleepTimerDeadline());
    EXPECT_GT(*PlaybackController::sleepTimerDeadline(), vt.clock().wallNow());
    // The bound has to lie further off than a day, as a very long request must not turn into a
    // short one.
    vt.advance(std::chrono::hours(24));
    EXPECT_FALSE(sink.contains("elapsed"));
    PlaybackController::cancelSleepTimer();
}

}  // namespace
}  // namespace tavelo::testing
