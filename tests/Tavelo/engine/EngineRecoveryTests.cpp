// The custom engine through network trouble, in virtual time: underruns and their
// escalation, the stall watchdog, the reconnect schedule, giving up for stream
// fallback, the automatic-reconnect setting and the network path.

#include "FakePacketOutput.h"
#include "FakeStreamSource.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/net/FakeNetworkPathMonitor.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using foundation::SettingsStore;
using foundation::Value;

// Drives the engine with fake sources, outputs and a fake network monitor in virtual time, so that
// long recovery schedules can be checked to the moment. The fixture records the time of each
// connection, the buffering changes and the log lines, and the tests compare these with the
// expected sequence. Actions that post work are followed by `runUntilIdle`, which lets it run
// before anything is checked. Time moves only when a test advances it.
audio::StreamFormat unknownRateFormat() {
    audio::StreamFormat f;
    f.formatId = audio::formatid::lpcm;
    f.sampleRate = 0;
    f.channels = 1;
    f.framesPerPacket = 400;
    return f;
}

// The route stays at its default here; the hand-over test sets it by itself.
net::NetworkPath path(net::PathStatus status, bool cellular = false) {
    net::NetworkPath p;
    p.status = status;
    p.usesCellular = cellular;
    return p;
}

class EngineRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& settings = SettingsStore::standard();
        // The settings store is shared by the whole process, so values left by earlier tests are
        // cleared before the known ones are set.
        for (const char* key : {"wifiBuffer", "macPlayerVolume", "manualWifiBuffer", "manualCellularBuffer"}) {
            settings.remove(key);
        }
        settings.set("bufferingMode", Value("automatic"));
        settings.set("autoReconnect", Value(true));
        settings.set("streamFallback", Value(false));
        monitor = std::make_shared<net::FakeNetworkPathMonitor>();
        auto makeSource = sources.factory();
        // The source factory is wrapped so that each connection notes its virtual time. Entry 0 of
        // `connectedAt` is thus the first play's own connection, and later entries are reconnects
        // or replays.
        engine = ExperimentalEnginePlayer::create(
            {[this, makeSource] {
                 connectedAt.push_back(vt.elapsedSeconds());
                 return makeSource();
             },
             outputs.factory(), nullptr, monitor});
        engine->onBufferingChanged = [this](bool b) { buffering.push_back(b); };
        engine->onPlaybackRecoveryFailed = [this] { ++recoveryFailures; };
        engine->onNetworkPathChanged = [this] { ++pathChanges; };
        // The engine learns of a working network before the test body starts. Tests that count
        // path changes take their own starting value because this one may already be included.
        monitor->set(path(net::PathStatus::satisfied));
        vt.runUntilIdle();
    }
    void TearDown() override { engine->stop(); }

    // Moves to an absolute time, not by a distance: from 5, a target of 20 advances 15 s. A target
    // already passed does nothing, as time can't run backwards.
    void advanceTo(double seconds) {
        const double left = seconds - vt.elapsedSeconds();
        if (left > 0) vt.advance(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(left)));
    }
    // Reconnect attempts: connections after the play's own, relative to `from`.
    std::vector<double> attemptTimes(double from) const {
        // Starts at index 1 to leave out the play's own connection. Connections at 10, 12 and 17
        // with `from` = 10 give {2, 7}.
        std::vector<double> times;
        for (std::size_t i = 1; i < connectedAt.size(); ++i) times.push_back(connectedAt[i] - from);
        return times;
    }
    void endStream() {
        sources.last().streamEnd({});
        vt.runUntilIdle();
    }
    // Plays with a gate that opens after 0.5 s of packets.
    void playUntilPlaying(const Station& s) {
        // The mode stays aggressive after this helper returns, so a test that needs another one
        // has to set it afterwards.
        SettingsStore::standard().set("bufferingMode", Value("aggressive"));
        engine->play(s);
        vt.runUntilIdle();
        // At most 20 rounds of 100 ms, or 2 s of virtual time, so a gate that never opens can't
        // hang the test.
        for (int i = 0; i < 20 && !engine->isPlaying(); ++i) {
            sources.last().deliver(unknownRateFormat(), 4, 400);
            vt.runUntilIdle();
            vt.advance(100ms);
        }
        // A failed assertion in a helper leaves only the helper, and the calling test goes on
        // after recording the failure.
        ASSERT_TRUE(engine->isPlaying());
    }
    // Reports an underrun as the output would, through the player's own callback. The player has
    // to exist, so tests deliver at least one packet first.
    void underrun() {
        ASSERT_TRUE(engine->aqPlayer());
        engine->aqPlayer()->onUnderrun();
        vt.runUntilIdle();
    }
    // Matches by substring, so a short fragment such as "stalled" counts every line in the
    // category that contains it.
    std::size_t countLines(const std::string& fragment, const std::string& category = "Shortcuts") const {
        const auto lines = logs.messages(category);
        return std::size_t(std::count_if(lines.begin(), lines.end(),
                                         [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
    }

    // The clock, the log and the fakes are declared before the engine and so are destroyed after
    // it.
    rt::VirtualTime vt;
    log::MemorySink logs;
    test::FakeSources sources;
    test::FakeOutputs outputs;
    std::shared_ptr<net::FakeNetworkPathMonitor> monitor;
    std::shared_ptr<ExperimentalEnginePlayer> engine;
    std::vector<double> connectedAt;
    std::vector<bool> buffering;
    int recoveryFailures = 0;
    int pathChanges = 0;
    Station station = [] {
        Station s;
        s.name = "Radio";
        s.streamURL = "http://127.0.0.1:8000/live";
        return s;
    }();
};

// Without a single packet the stall is declared at 20 s, and the reconnect follows at 20 + 2 = 22
// s. Looking just before each moment, at 19.9 and 21.9, shows that neither comes early.
TEST_F(EngineRecoveryTest, SilentStationStallsAtTwentySecondsAndReconnectsTwoSecondsLater) {
    engine->play(station);
    vt.runUntilIdle();
    advanceTo(19.9);
    EXPECT_EQ(0u, countLines("stalled"));
    advanceTo(20);
    EXPECT_EQ(1u, countLines("Tavelo engine decoded stream stalled: no decoded packets for 20s, packets=0, bytes=0"));
    EXPECT_EQ(1u, countLines("Decoded stream stalled: no decoded packets for 20s", "EnginePlayer"));
    // The old connection is dropped at the stall itself, so there is no active context during the
    // two-second wait.
    EXPECT_TRUE(sources.connections[0]->stopped);
    EXPECT_EQ(nullptr, engine->activeContext());
    advanceTo(21.9);
    EXPECT_EQ(1u, connectedAt.size());
    advanceTo(22);
    ASSERT_EQ(2u, connectedAt.size());
    EXPECT_DOUBLE_EQ(22, connectedAt[1]);
    EXPECT_EQ(1u, countLines("Tavelo engine net reconnect attempt=1 netSatisfied=true station=Radio"));
}

// `attempts` holds times since the trouble began, not the delays between them. {2, 7, 16, 33, 50}
// means gaps of 2, 5, 9, 17 and 17 s; the immediate schedule is the same without the first 2 s.
struct ScheduleCase {
    const char* name;
    bool immediate;  // started by an underrun escalation rather than a stream end
    std::vector<double> attempts;
};

class ReconnectScheduleTest : public EngineRecoveryTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ReconnectScheduleTest, AttemptsFollowTheGrowingDelays) {
    const auto& c = GetParam();
    engine->play(station);
    vt.runUntilIdle();
    sources.last().deliver(unknownRateFormat(), 1, 400);  // a player exists, never started
    vt.runUntilIdle();
    const double from = vt.elapsedSeconds();
    if (c.immediate) {
        // Two underruns at the same virtual moment lie within the window of the automatic mode, so
        // the second one escalates.
        underrun();
        underrun();
        EXPECT_EQ(1u, countLines("Tavelo engine escalating repeated underruns to a full reconnect"));
    } else {
        endStream();
        // The end was delivered with an empty reason, which the engine logs as EOF.
        EXPECT_EQ(1u, countLines("Tavelo engine stream ended: EOF"));
    }
    // Half a second past the last expected attempt, so an extra one following closely would break
    // the comparison below.
    advanceTo(from + c.attempts.back() + 0.5);
    EXPECT_EQ(c.attempts, attemptTimes(from)) << c.name;
    EXPECT_EQ(c.attempts.size(), countLines("Tavelo engine net reconnect attempt="));
    // Stream fallback is off, so even five attempts must not lead to giving up.
    EXPECT_EQ(0, recoveryFailures);
}

INSTANTIATE_TEST_SUITE_P(Delays, ReconnectScheduleTest,
                         ::testing::Values(ScheduleCase{"delayed", false, {2, 7, 16, 33, 50}},
                                           ScheduleCase{"immediate", true, {0, 5, 14, 31, 48}}),
                         [](const auto& info) { return std::string(info.param.name); });

// `underruns` are seconds since the player came into being. In automatic mode the second underrun
// escalates if at most 10 s lie between the two. In aggressive mode it takes a third: {0, 3, 7} is
// close enough, {0, 3, 9} is not.
struct EscalationCase {
    const char* name;
    const char* mode;
    std::vector<double> underruns;
    bool escalates;
};

class EscalationTest : public EngineRecoveryTest, public ::testing::WithParamInterface<EscalationCase> {};

TEST_P(EscalationTest, UnderrunsWithinThePresetsWindowReconnectAtOnce) {
    const auto& c = GetParam();
    SettingsStore::standard().set("bufferingMode", Value(c.mode));
    engine->play(station);
    vt.runUntilIdle();
    sources.last().deliver(unknownRateFormat(), 1, 400);
    vt.runUntilIdle();
    const double from = vt.elapsedSeconds();
    for (const double t : c.underruns) {
        // Offsets are turned into absolute times, so the processing of one underrun can't shift
        // the next.
        advanceTo(from + t);
        underrun();
    }
    EXPECT_EQ(c.escalates ? 2u : 1u, connectedAt.size()) << c.name;
    // An escalation connects at the very time of the last underrun, without the 2 s wait that
    // follows a stream end.
    if (c.escalates) EXPECT_DOUBLE_EQ(from + c.underruns.back(), connectedAt[1]) << c.name;
    // Either way the listener is left with buffering on: audio has stopped whether or not a new
    // connection is made.
    EXPECT_TRUE(buffering.back());
}

INSTANTIATE_TEST_SUITE_P(
    Presets, EscalationTest,
    ::testing::Values(EscalationCase{"standardInside", "automatic", {0, 4}, true},
                      EscalationCase{"standardLeftWindow", "automatic", {0, 11}, false},
                      EscalationCase{"standardExactlyWindow", "automatic", {0, 10}, true},
                      EscalationCase{"fastThird", "aggressive", {0, 3, 7}, true},
                      EscalationCase{"fastFirstLeft", "aggressive", {0, 3, 9}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The two underruns are 1 s apart, which would escalate on one connection. The second play
// accounts for connection 2, so a wrongly kept underrun would show as a third.
TEST_F(EngineRecoveryTest, UnderrunsOfAnEarlierConnectionDoNotCount) {
    engine->play(station);
    vt.runUntilIdle();
    sources.last().deliver(unknownRateFormat(), 1, 400);
    vt.runUntilIdle();
    underrun();
    engine->play(station);  // a new connection
    vt.runUntilIdle();
    sources.last().deliver(unknownRateFormat(), 1, 400);
    vt.runUntilIdle();
    vt.advance(1s);
    underrun();
    EXPECT_EQ(2u, connectedAt.size());
    EXPECT_EQ(0u, countLines("escalating"));
}

TEST_F(EngineRecoveryTest, UnderrunLineIsRateLimitedAndResumeReportsPlayingOnce) {
    vt.advance(100000s);  // clear of lines other tests left in the process-wide limiter
    playUntilPlaying(station);
    SettingsStore::standard().set("bufferingMode", Value("relaxed"));
    underrun();
    vt.advance(2s);
    EXPECT_EQ(1u, countLines("Tavelo engine net underrun - audio stopped, keep-alive engaged"));
    buffering.clear();
    // The resume is signalled twice. Both signals report the end of buffering, but the line about
    // playing may be logged only once.
    engine->aqPlayer()->onPlaybackResumed();
    vt.runUntilIdle();
    engine->aqPlayer()->onPlaybackResumed();
    vt.runUntilIdle();
    EXPECT_EQ((std::vector<bool>{false, false}), buffering);
    EXPECT_EQ(1u, countLines("Tavelo engine reported playing station=Radio id=" + station.id.uuidString()));
    // The connection was never replaced, so the resume must not be described as following a
    // reconnect.
    EXPECT_EQ(0u, countLines("resumed after reconnect"));
}

// `attemptsBy34s` is compared only when the engine does not give up; the other branch checks its
// three attempts at 19 s.
struct GiveUpCase {
    const char* name;
    net::PathStatus status;
    std::size_t attemptsBy34s;
    int failures;
};

class GiveUpTest : public EngineRecoveryTest, public ::testing::WithParamInterface<GiveUpCase> {};

// The attempts come at 2, 7 and 16 s after the stream end, and giving up is due at 17 s, one
// second after the third. With the network down the failures are not held against the station, so
// the loop goes on to a fourth attempt at 33 s.
TEST_P(GiveUpTest, StreamFallbackGivesUpAfterThreeAttemptsOnlyWithTheNetworkUp) {
    const auto& c = GetParam();
    SettingsStore::standard().set("streamFallback", Value(true));
    monitor->set(path(c.status));
    engine->play(station);
    vt.runUntilIdle();
    endStream();
    advanceTo(16.9);
    EXPECT_EQ(0, recoveryFailures);
    advanceTo(17);
    EXPECT_EQ(c.failures, recoveryFailures) << c.name;
    if (c.failures == 1) {
        EXPECT_EQ(1u, countLines("Tavelo engine net recovery gave up after repeated failures (stream fallback)"));
        // Giving up also ends the buffering state, so the listener is not left waiting.
        EXPECT_FALSE(buffering.back());
        advanceTo(19);  // before the watchdog's next look starts a new loop
        EXPECT_EQ(3u, attemptTimes(0).size());
        EXPECT_EQ(1, recoveryFailures);
    } else {
        advanceTo(34);
        EXPECT_EQ(c.attemptsBy34s, attemptTimes(0).size()) << c.name;
        EXPECT_EQ(1u, countLines("attempt=4 netSatisfied=false"));
    }
}

INSTANTIATE_TEST_SUITE_P(Path, GiveUpTest,
                         ::testing::Values(GiveUpCase{"networkUp", net::PathStatus::satisfied, 3, 1},
                                           GiveUpCase{"networkDown", net::PathStatus::unsatisfied, 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineRecoveryTest, SwitchingAutoReconnectOffCancelsTheLoopAndOnStartsOne) {
    engine->play(station);
    vt.runUntilIdle();
    endStream();
    // One second in is halfway through the first 2 s delay, so the switch has a pending attempt to
    // cancel.
    vt.advance(1s);
    buffering.clear();
    SettingsStore::standard().set("autoReconnect", Value(false));
    vt.runUntilIdle();
    // Cancelling reports the end of buffering exactly once.
    EXPECT_EQ((std::vector<bool>{false}), buffering);
    advanceTo(30);  // the watchdog's looks find nothing to do either
    EXPECT_EQ(1u, connectedAt.size());
    EXPECT_EQ(0u, countLines("stalled"));

    SettingsStore::standard().set("autoReconnect", Value(true));
    vt.runUntilIdle();
    // Switching on at 30 s starts a new loop from its first delay, hence the connection at 30 + 2
    // = 32 s.
    advanceTo(32);
    ASSERT_EQ(2u, connectedAt.size());
    EXPECT_DOUBLE_EQ(32, connectedAt[1]);
}

// Losing the network only reports the change. A satisfied path plays the station again at once,
// without waiting for the reconnect delay, as long as it is not playing.
TEST_F(EngineRecoveryTest, SatisfiedPathReplaysTheStationUnlessItPlays) {
    engine->play(station);
    vt.runUntilIdle();
    const int before = pathChanges;
    monitor->deliver(path(net::PathStatus::unsatisfied));
    vt.runUntilIdle();
    EXPECT_EQ(before + 1, pathChanges);
    EXPECT_EQ(1u, connectedAt.size());
    EXPECT_EQ(1u, countLines("Tavelo engine net path status=unsatisfied cellular=false playing=false running=true"));

    monitor->deliver(path(net::PathStatus::satisfied));
    vt.runUntilIdle();
    EXPECT_EQ(before + 2, pathChanges);
    EXPECT_EQ(2u, connectedAt.size());
    // The replay goes through the ordinary play path, so its line appears a second time.
    EXPECT_EQ(2u, countLines("Tavelo engine play station=Radio"));

    // The same path again: no line, no callback, but a station that does not play is replayed.
    monitor->deliver(path(net::PathStatus::satisfied));
    vt.runUntilIdle();
    EXPECT_EQ(before + 2, pathChanges);
    EXPECT_EQ(3u, connectedAt.size());
}

TEST_F(EngineRecoveryTest, AHandOverToAnotherNetworkWithTheSameStatusReplaysAtOnce) {
    net::NetworkPath wifi = path(net::PathStatus::satisfied);
    wifi.route = "wlan0 via 192.0.2.1";
    monitor->set(wifi);
    engine->play(station);
    vt.runUntilIdle();
    endStream();
    // Counted after the stream end. No time passes from here on, so the extra connection can't be
    // the attempt due after 2 s.
    const std::size_t connections = connectedAt.size();
    net::NetworkPath ethernet = wifi;
    ethernet.route = "eth0 via 198.51.100.1";
    monitor->set(ethernet);
    vt.runUntilIdle();
    EXPECT_EQ(connections + 1, connectedAt.size());
}

TEST_F(EngineRecoveryTest, PlayingStationIsNotReplayedWhenThePathChanges) {
    playUntilPlaying(station);
    const std::size_t connections = connectedAt.size();
    monitor->deliver(path(net::PathStatus::satisfied, true));
    vt.runUntilIdle();
    EXPECT_EQ(1u, countLines("status=satisfied cellular=true playing=true"));
    EXPECT_EQ(connections, connectedAt.size());
}

TEST_F(EngineRecoveryTest, ConnectionThatRecoversDuringTheWaitIsKept) {
    playUntilPlaying(station);
    endStream();
    const double from = vt.elapsedSeconds();
    // Packets flow again and the player keeps playing through the first delay.
    while (vt.elapsedSeconds() < from + 3) {
        // Thirty rounds of 100 ms carry playback past the first attempt at 2 s, with packets
        // arriving the whole way.
        sources.last().deliver(unknownRateFormat(), 4, 400);
        vt.runUntilIdle();
        vt.advance(100ms);
    }
    EXPECT_EQ(1u, connectedAt.size());
    EXPECT_EQ(0u, countLines("reconnect attempt="));
    // The loop has ended: a later stream end starts a new one.
    endStream();
    vt.advance(2s);
    EXPECT_EQ(2u, connectedAt.size());
}

// Unlike in the test before, no packets follow the end. That the output still plays from its
// buffer is not enough to keep the connection, so the first attempt goes ahead at 2 s.
TEST_F(EngineRecoveryTest, EndedStreamIsReplacedEvenWhileBufferedAudioStillPlays) {
    playUntilPlaying(station);
    endStream();
    const double from = vt.elapsedSeconds();
    advanceTo(from + 2);
    ASSERT_EQ(2u, connectedAt.size());
    EXPECT_DOUBLE_EQ(from + 2, connectedAt[1]);
}

TEST_F(EngineRecoveryTest, StopEndsEverything) {
    engine->play(station);
    vt.runUntilIdle();
    endStream();
    engine->stop();
    vt.runUntilIdle();
    // Sixty seconds cover the whole checked reconnect schedule, up to 50 s, and the 20 s stall
    // limit, so anything left running would show.
    advanceTo(60);
    EXPECT_EQ(1u, connectedAt.size());
    EXPECT_EQ(0u, countLines("stalled"));
}

}  // namespace
}  // namespace tavelo
