// Live HLS through the custom engine: a local ffmpeg HLS window played through the
// real stream source and output to a private PulseAudio server, whose monitor is
// recorded, so that every gap in the sound is heard as silence.

#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"

#include "FakeStreamSource.h"
#include "Platform/audio/out/PulseAudioSink.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "tests/support/HlsRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PulseAudioRig.h"
#include "tests/support/TestData.h"
#include "tests/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

constexpr int liveRate = 44100;

Station liveStation(const std::string& url) {
    Station s;
    s.name = "Live HLS";
    s.streamURL = url;
    return s;
}

// Stereo AAC at the live rate, 1024 frames a packet.
audio::StreamFormat liveAac() {
    audio::StreamFormat aac;
    aac.formatId = audio::formatid::aac;
    aac.sampleRate = liveRate;
    aac.channels = 2;
    aac.framesPerPacket = 1024;
    return aac;
}

// A mono s16le recording as floats.
std::vector<float> readRecording(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + 2 * i, 2);
        samples[i] = float(s) / 32768.0f;
    }
    return samples;
}

// Silences of at least `minimum` frames between the first and the last sound, as
// (start frame, length) pairs.
std::vector<std::pair<std::size_t, std::size_t>> silencesInside(const std::vector<float>& samples,
                                                                std::size_t minimum, float floor = 1e-3f) {
    std::size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < floor) ++first;
    while (last > first && std::fabs(samples[last - 1]) < floor) --last;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t run = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (std::fabs(samples[i]) < floor) {
            ++run;
            continue;
        }
        if (run >= minimum) found.emplace_back(i - run, run);
        run = 0;
    }
    return found;
}

// An output that plays AAC packets (1024 frames at 44.1 kHz each) in virtual time,
// as the test moves it on, and measures how long it stood started with nothing
// to play.
struct TimedPacketOutput final : PacketOutputQueue {
    struct Clock {
        std::mutex mutex;
        std::deque<std::pair<int, double>> held;  // buffer, seconds left in it
        double enqueued = 0;                      // seconds of audio ever handed in
        PacketOutputQueue::BufferDone done;
        bool started = false;
        double dry = 0;         // the current dry spell
        double longestDry = 0;  // after the first sound
        bool sounded = false;
        // Silences of 30 ms or more between sounds, stopped outputs included.
        std::vector<double> silences;

        // Plays `seconds`; buffers played out are reported done.
        void play(double seconds) {
            std::vector<int> finished;
            {
                std::lock_guard lock(mutex);
                if (!started) {
                    if (sounded) dry += seconds;
                    return;
                }
                while (seconds > 1e-9 && !held.empty()) {
                    auto& [id, left] = held.front();
                    const double take = std::min(left, seconds);
                    left -= take;
                    seconds -= take;
                    if (dry >= 0.03) silences.push_back(dry);
                    sounded = true;
                    dry = 0;
                    if (left <= 1e-9) {
                        finished.push_back(id);
                        held.pop_front();
                    }
                }
                if (seconds > 1e-9 && sounded) {
                    dry += seconds;
                    longestDry = std::max(longestDry, dry);
                }
            }
            for (const int id : finished) done(id);
        }
    };

    explicit TimedPacketOutput(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
    // The engine's outputs, all played by `clock`.
    static PacketOutputFactory factory(const std::shared_ptr<Clock>& clock) {
        return [clock](const audio::StreamFormat&, PacketOutputQueue::BufferDone done) {
            clock->done = std::move(done);
            return std::make_unique<TimedPacketOutput>(clock);
        };
    }
    bool enqueue(int bufferId, const std::uint8_t*, std::size_t,
                 const std::vector<audio::PacketDescription>& descriptions) override {
        std::lock_guard lock(clock_->mutex);
        clock_->held.emplace_back(bufferId, double(descriptions.size()) * 1024 / liveRate);
        clock_->enqueued += clock_->held.back().second;
        return true;
    }
    void start() override {
        std::lock_guard lock(clock_->mutex);
        clock_->started = true;
    }
    void stop() override {
        std::lock_guard lock(clock_->mutex);
        clock_->started = false;
        clock_->held.clear();
    }
    void setVolume(float) override {}

private:
    std::shared_ptr<Clock> clock_;
};

// The engine in virtual time, in the automatic mode, playing `url` from a fake
// source into a timed output.
struct TimedPlay {
    explicit TimedPlay(const std::string& url)
        : clock(std::make_shared<TimedPacketOutput::Clock>()),
          engine((foundation::SettingsStore::standard().set("bufferingMode", foundation::Value("automatic")),
                  ExperimentalEnginePlayer::create(
                      {sources.factory(), TimedPacketOutput::factory(clock), nullptr, nullptr}))) {
        engine->play(liveStation(url));
        vt.runUntilIdle();
    }
    // Moves time on and plays that much.
    void advance(double seconds) {
        vt.advance(std::chrono::microseconds(std::int64_t(seconds * 1e6)));
        clock->play(seconds);
    }
    // One 2 s AAC segment of the live list at `bitrate` kbit/s on the current
    // connection, in pieces, as the parser cuts the body.
    static constexpr std::uint32_t packetsPerSegment = 86;
    static constexpr double segmentSeconds = packetsPerSegment * 1024.0 / liveRate;
    void deliverSegment(double bitrate) {
        const auto packetBytes = std::uint32_t(std::lround(bitrate * 1000 / 8 * 1024 / liveRate));
        for (std::uint32_t done = 0; done < packetsPerSegment; done += 22) {
            sources.last().deliver(liveAac(), std::min<std::uint32_t>(22, packetsPerSegment - done), packetBytes);
        }
    }
    // It sounded and never stood dry after; then stops.
    void expectNeverDry() {
        EXPECT_TRUE(clock->sounded) << "nothing was played";
        EXPECT_LT(clock->longestDry, 0.03) << "the output stood dry for " << clock->longestDry << " s";
        engine->stop();
        vt.runUntilIdle();
    }
    rt::VirtualTime vt;
    test::FakeSources sources;
    std::shared_ptr<TimedPacketOutput::Clock> clock;
    std::shared_ptr<ExperimentalEnginePlayer> engine;
};

struct LiveScheduleCase {
    const char* name;
    double bitrate;       // kbit/s
    double edgePhase;     // seconds into its segment the live edge is at the first poll
    double pollOverhead;  // seconds a poll's requests add to its 2 s sleep
};

void PrintTo(const LiveScheduleCase& c, std::ostream* out) { *out << c.name; }

class HLSLiveScheduleTest : public ::testing::TestWithParam<LiveScheduleCase> {};

// The loader's rhythm in virtual time: the encoder finishes a 2 s segment every
// 2 s; the first poll hands on the last three of the window at once, every later
// poll what was finished since, each poll followed by the caught-up signal.
TEST_P(HLSLiveScheduleTest, ThePlayedOutputNeverStandsDryBetweenPolls) {
    const auto& c = GetParam();
    TimedPlay play("http://127.0.0.1:9/live/index.m3u8");
    auto& connection = play.sources.last();
    const double segmentSeconds = TimedPlay::segmentSeconds;
    auto deliverSegment = [&] { play.deliverSegment(c.bitrate); };

    constexpr double step = 0.005;
    // Segment k (from 0) is listed from (k + 1) * segmentSeconds - edgePhase on.
    auto finishedBy = [&](double t) { return int(std::floor((t + c.edgePhase) / segmentSeconds)); };
    int delivered = -1;
    double nextPoll = 3 * segmentSeconds;  // the window holds three segments at the first poll
    const double end = nextPoll + 60;
    for (double t = 0; t < end; t += step) {
        if (t >= nextPoll) {
            const int listed = finishedBy(t);
            if (delivered < 0) delivered = std::max(0, listed - 3);
            for (; delivered < listed; ++delivered) deliverSegment();
            connection.caughtUp();
            nextPoll = t + 2.0 + c.pollOverhead;
        }
        play.advance(step);
    }
    play.expectNeverDry();
}

INSTANTIATE_TEST_SUITE_P(
    Polls, HLSLiveScheduleTest,
    ::testing::Values(LiveScheduleCase{"aac64EdgeEarly", 64, 0.1, 0.01},
                      LiveScheduleCase{"aac64EdgeMid", 64, 1.0, 0.01},
                      LiveScheduleCase{"aac64EdgeLate", 64, 1.9, 0.01},
                      LiveScheduleCase{"aac64SlowPolls", 64, 1.0, 0.15},
                      LiveScheduleCase{"aac32", 32, 1.0, 0.01},
                      LiveScheduleCase{"aac128", 128, 0.5, 0.01}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartOverCase {
    const char* name;
    double restartAt;        // the first encoder stops at 30 s
};

void PrintTo(const StartOverCase& c, std::ostream* out) { *out << c.name; }

class HLSStartOverTest : public ::testing::TestWithParam<StartOverCase> {};

// ffmpeg restarted under a running connection: its list stops moving, and a little
// later the same connection's poll finds it started over (the loader reports that
// before the new segments), one segment at the live edge, then one more a poll.
// However soon it restarts, the gap is one silence: the gate waits for the
// preset's audio as after a reconnect, and once it reopens the output never
// stands dry again (at the live edge with about a segment in hand, it would
// stand dry at every segment).
TEST_P(HLSStartOverTest, AListThatStartsOverMidConnectionResumesWithOneSilence) {
    const auto& c = GetParam();
    TimedPlay play("http://127.0.0.1:9/live/index.m3u8");
    auto& connection = play.sources.last();
    const double segmentSeconds = TimedPlay::segmentSeconds;
    auto deliverSegment = [&] { play.deliverSegment(64); };

    constexpr double stopAt = 30, edgePhase = 1.0, step = 0.005;
    auto listedBy = [&](double t) {
        if (t < c.restartAt) return int(std::floor((std::min(t, stopAt) + edgePhase) / segmentSeconds));
        return int(std::floor((t - c.restartAt) / segmentSeconds));
    };
    int delivered = -1;
    bool secondEncoder = false;
    std::size_t silencesBeforeRestart = 0;
    double nextPoll = 3 * segmentSeconds;
    for (double t = 0; t < c.restartAt + 40; t += step) {
        if (t >= nextPoll) {
            const int listed = listedBy(t);
            if (t >= c.restartAt && !secondEncoder && listed > 0) {
                secondEncoder = true;
                silencesBeforeRestart = play.clock->silences.size();
                connection.startedOver();
                delivered = std::max(0, listed - 3);
            }
            if (delivered < 0) delivered = std::max(0, listed - 3);
            const int before = delivered;
            for (; delivered < listed; ++delivered) deliverSegment();
            if (delivered > before) connection.caughtUp();
            nextPoll = t + 2.0 + 0.15;  // a poll's requests add to its sleep
        }
        play.advance(step);
    }
    ASSERT_TRUE(secondEncoder);
    EXPECT_EQ(silencesBeforeRestart, 0u);
    const auto& silences = play.clock->silences;
    std::string heard;
    for (const double silence : silences) heard += " " + std::to_string(silence);
    ASSERT_EQ(silences.size(), 1u) << "silences of" << heard << " s";
    // The old list's last audio to the new list's preset seconds.
    EXPECT_LT(silences[0], 10.0);
    EXPECT_LT(play.clock->dry, 0.03) << "the output ends dry";
    play.engine->stop();
    play.vt.runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Restarts, HLSStartOverTest,
                         ::testing::Values(StartOverCase{"quick", 30.0}, StartOverCase{"nearlyDry", 32.0},
                                           StartOverCase{"afterADrySpell", 33.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A direct stream that arrives in real time, with no burst: the output never
// stands dry once it has sounded, at any bit rate.
class DirectScheduleTest : public ::testing::TestWithParam<double> {};

TEST_P(DirectScheduleTest, ARealTimeStreamWithoutABurstNeverStandsDry) {
    const double bitrate = GetParam();
    TimedPlay play("http://127.0.0.1:9/live.aac");
    auto& connection = play.sources.last();
    const audio::StreamFormat aac = liveAac();
    const auto packetBytes = std::uint32_t(std::lround(bitrate * 1000 / 8 * 1024 / liveRate));
    constexpr double step = 0.005;
    const double packetSeconds = 1024.0 / liveRate;
    double sent = 0;
    for (double t = 0; t < 60; t += step) {
        // Four packets at a time, as they come off the network.
        while (sent + 4 * packetSeconds <= t) {
            connection.deliver(aac, 4, packetBytes);
            sent += 4 * packetSeconds;
        }
        play.advance(step);
    }
    play.expectNeverDry();
}

INSTANTIATE_TEST_SUITE_P(Rates, DirectScheduleTest, ::testing::Values(24.0, 32.0, 64.0, 128.0),
                         [](const auto& info) { return "aac" + std::to_string(int(info.param)); });

// Which plays share a memory of played segments: a play's reconnects, and a play
// of its stream while it runs unheard (the network came back); a fresh play, a
// play after a stop, another station's or one over audio that is heard start afresh.
TEST(HLSLivePlayback, APlaysReconnectsShareItsMemoryOfPlayedSegments) {
    rt::VirtualTime vt;
    auto& settings = foundation::SettingsStore::standard();
    settings.set("bufferingMode", foundation::Value("automatic"));
    settings.set("autoReconnect", foundation::Value(true));
    settings.set("streamFallback", foundation::Value(false));
    test::FakeSources sources;
    auto clock = std::make_shared<TimedPacketOutput::Clock>();
    PacketOutputFactory outputs = TimedPacketOutput::factory(clock);
    auto engine = ExperimentalEnginePlayer::create({sources.factory(), outputs, nullptr, nullptr});
    const auto station = liveStation("http://127.0.0.1:9/live/index.m3u8");
    const auto other = liveStation("http://127.0.0.1:9/other/index.m3u8");

    engine->play(station);
    vt.runUntilIdle();
    const auto first = sources.last().played;
    ASSERT_NE(first, nullptr);
    // Silent: the watchdog's reconnects go on from the same memory.
    vt.advance(30s);
    ASSERT_GE(sources.connections.size(), 2u);
    EXPECT_EQ(sources.last().played, first);
    // A play of the same stream while it runs unheard, as after a network change.
    engine->play(station);
    vt.runUntilIdle();
    EXPECT_EQ(sources.last().played, first);
    // Heard: a play now is a new one.
    const audio::StreamFormat aac = liveAac();
    sources.last().deliver(aac, 3 * 86, 200);
    sources.last().caughtUp();
    vt.runUntilIdle();
    ASSERT_TRUE(engine->isPlaying());
    engine->play(station);
    vt.runUntilIdle();
    const auto second = sources.last().played;
    EXPECT_NE(second, first);
    // Another station's play, and a play after a stop, start afresh too.
    engine->play(other);
    vt.runUntilIdle();
    EXPECT_NE(sources.last().played, second);
    const auto third = sources.last().played;
    engine->stop();
    engine->play(other);
    vt.runUntilIdle();
    EXPECT_NE(sources.last().played, third);
    engine->stop();
    vt.runUntilIdle();
}

// A live list that stops moving (the encoder stalled) or ends, through the engine
// and its real stream source over loopback, in virtual time: the output runs dry,
// the watchdog and the reconnect loop act as for any silent stream, and no
// connection of the play plays a segment that an earlier one played.
TEST(HLSLivePlayback, AListThatStopsMovingIsSilentAndNoReconnectPlaysASegmentTwice) {
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "list ended" : "list stopped moving");
        rt::VirtualTime vt;
        log::MemorySink logs;
        auto& settings = foundation::SettingsStore::standard();
        settings.set("bufferingMode", foundation::Value("automatic"));
        settings.set("autoReconnect", foundation::Value(true));
        settings.set("streamFallback", foundation::Value(false));
        test::LoopbackHttpServer server;
        const auto segment = test::testData("hls/sine-2s.ts");
        for (int i = 0; i < 12; ++i) {
            server.route("/live/s" + std::to_string(i) + ".ts", test::LoopbackHttpServer::Reply::text(segment, "video/mp2t"));
        }
        auto window = [&](int first, int last, bool closed) {
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
            for (int i = first; i <= last; ++i) text += "#EXTINF:2.0,\ns" + std::to_string(i) + ".ts\n";
            if (closed) text += "#EXT-X-ENDLIST\n";
            server.route("/live/index.m3u8", test::LoopbackHttpServer::Reply::text(text, "application/vnd.apple.mpegurl"));
        };
        window(1, 6, ends);

        auto clock = std::make_shared<TimedPacketOutput::Clock>();
        PacketOutputFactory outputs = TimedPacketOutput::factory(clock);
        auto engine = ExperimentalEnginePlayer::create({makeStreamPCMSourceFactory(), outputs, nullptr, nullptr});
        // Virtual time moves in steps of 50 ms, each given 10 real milliseconds for the
        // loopback transfers and their decoding (3 ms ran the output dry at its start on
        // busy cores: a segment's 2 s took longer than its 40 steps).
        double now = 0;
        auto runFor = [&](double seconds) {
            for (const double end = now + seconds; now < end; now += 0.05) {
                vt.advance(50ms);
                clock->play(0.05);
                const auto until = std::chrono::steady_clock::now() + 10ms;
                test::pumpUntil(vt, [&] { return std::chrono::steady_clock::now() > until; });
            }
        };
        engine->play(liveStation(server.url("/live/index.m3u8")));
        runFor(5);
        EXPECT_TRUE(engine->isPlaying());
        // Three segments played out, then the watchdog and the reconnect loop.
        runFor(55);
        EXPECT_FALSE(engine->isPlaying());
        const auto reconnects = [&] {
            std::size_t n = 0;
            for (const auto& m : logs.messages()) n += m.find("Tavelo engine net reconnect attempt=") != std::string::npos;
            return n;
        };
        EXPECT_GE(reconnects(), 3u);
        if (!ends) {
            // The encoder is back: the connection running then plays what is new.
            window(3, 8, false);
            for (int i = 0; i < 200 && !engine->isPlaying(); ++i) runFor(0.05);
            EXPECT_TRUE(engine->isPlaying());
            runFor(10);
        }
        engine->stop();
        runFor(0.1);

        std::map<std::string, int> asked;
        for (const auto& request : server.requests()) {
            if (request.path.ends_with(".ts")) ++asked[request.path];
        }
        for (const auto& [path, count] : asked) EXPECT_EQ(count, 1) << path << " asked for " << count << " times";
        const std::map<std::string, int> expected =
            ends ? std::map<std::string, int>{{"/live/s4.ts", 1}, {"/live/s5.ts", 1}, {"/live/s6.ts", 1}}
                 : std::map<std::string, int>{{"/live/s4.ts", 1}, {"/live/s5.ts", 1}, {"/live/s6.ts", 1},
                                              {"/live/s7.ts", 1}, {"/live/s8.ts", 1}};
        EXPECT_EQ(asked, expected);
        // Every segment reached the output once: about 2 s of sound each.
        EXPECT_NEAR(clock->enqueued, 2.0 * double(expected.size()), 0.1 * double(expected.size()));
    }
}

// ffmpeg's HLS muxer stopped and started again with its default names: the new
// list numbers seg0, seg1, ... from 0 once more, names the play has heard. Through
// the engine and its real stream source, in real time: the poll that first shows
// the new list fetches its segment, and every new segment after it is fetched once.
TEST(HLSLivePlayback, ARestartedEncoderPlaysAtOnceAndSkipsNothing) {
    test::RealTimeMainQueue mainQueue;
    foundation::SettingsStore::standard().set("bufferingMode", foundation::Value("automatic"));
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();
    auto clock = std::make_shared<TimedPacketOutput::Clock>();
    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    environment.makeOutput = TimedPacketOutput::factory(clock);
    environment.pathMonitor = nullptr;
    environment.nowPlaying = nullptr;
    auto engine = ExperimentalEnginePlayer::create(std::move(environment));
    // The output plays in step with the wall clock.
    auto last = std::chrono::steady_clock::now();
    const auto play = [&] {
        const auto now = std::chrono::steady_clock::now();
        clock->play(std::chrono::duration<double>(now - last).count());
        last = now;
    };
    const auto requests = [&] {
        std::vector<std::string> paths;
        for (const auto& request : rig.server().requests()) paths.push_back(request.path);
        return paths;
    };
    const auto asked = [&](const std::string& path, std::size_t from) {
        const auto all = requests();
        return std::find(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end(), path) != all.end();
    };

    engine->play(liveStation(rig.playlistURL()));
    ASSERT_TRUE(mainQueue.runUntil([&] { return engine->isPlaying(); }, 20s, play)) << "no audio";
    // The encoder has run a while: its window has moved on (numbered from 2), and
    // the play has heard seg7 and the names before it (passed over or played).
    ASSERT_TRUE(mainQueue.runUntil([&] { return asked("/live/seg7.ts", 0); }, 30s, play)) << rig.failure();

    const auto requestsAtRestart = requests().size();
    const auto playlistsAtRestart = rig.servedPlaylists().size();
    ASSERT_TRUE(rig.restartEncoder()) << rig.failure();
    ASSERT_TRUE(mainQueue.runUntil([&] { return asked("/live/seg3.ts", requestsAtRestart); }, 30s, play))
        << "the restarted encoder's segments were not fetched";
    engine->stop();
    mainQueue.runUntil([] { return false; }, 100ms);

    // The first poll that served the restarted list (numbered from 0 again).
    const auto served = rig.servedPlaylists();
    std::size_t firstNew = served.size();
    for (std::size_t i = playlistsAtRestart; i < served.size() && firstNew == served.size(); ++i) {
        if (served[i].find("#EXT-X-MEDIA-SEQUENCE:0\n") != std::string::npos) firstNew = i;
    }
    ASSERT_LT(firstNew, served.size());
    // The segments asked for since that poll; seg0 right after it, before the next.
    std::vector<std::string> segments;
    std::size_t polls = 0;
    std::optional<std::size_t> pollBeforeSeg0;
    for (const auto& path : requests()) {
        if (path == "/live/index.m3u8") {
            ++polls;
        } else if (polls > firstNew && path.ends_with(".ts")) {
            segments.push_back(path);
            if (path == "/live/seg0.ts" && !pollBeforeSeg0) pollBeforeSeg0 = polls;
        }
    }
    EXPECT_EQ(pollBeforeSeg0, firstNew + 1);
    // Each new segment once and none skipped: seg0, seg1, … in turn (a poll more
    // before the stop may add the next one).
    std::vector<std::string> inTurn;
    for (std::size_t i = 0; i < std::max<std::size_t>(segments.size(), 4); ++i)
        inTurn.push_back("/live/seg" + std::to_string(i) + ".ts");
    std::sort(segments.begin(), segments.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(9)) < std::stoi(b.substr(9));
    });
    EXPECT_EQ(segments, inTurn);
}

TEST(HLSLivePlayback, ALiveWindowPlaysAMinuteWithoutASilence) {
    test::PulseAudioRig pulse;
    TAVELO_REQUIRE_PEER(pulse.started(), "PulseAudio", pulse.failure());
    test::RealTimeMainQueue mainQueue;
    foundation::SettingsStore::standard().set("bufferingMode", foundation::Value("automatic"));
    // 2 s segments, a window of six, old segments deleted. At 32 kbit/s one of the
    // player's buffers holds nearly four segments: the poll rhythm meets it at
    // every phase, where at 64 kbit/s the packet sizes decide whether it does.
    test::HlsRig rig(test::HlsRig::Segments::mpegts, 440, 6, 32);
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();

    audio::PulseAudioSink::Options options;
    options.server = pulse.server();
    options.device = pulse.sinkName();
    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    environment.makeOutput =
        makeAudioPacketOutputFactory([options] { return std::make_unique<audio::PulseAudioSink>(options); });
    environment.pathMonitor = nullptr;
    environment.nowPlaying = nullptr;
    auto engine = ExperimentalEnginePlayer::create(std::move(environment));

    const auto recording = std::filesystem::path(std::getenv("HOME")) / "hls-live.raw";
    ASSERT_TRUE(pulse.startRecording(recording, liveRate, 1));
    engine->play(liveStation(rig.playlistURL()));
    ASSERT_TRUE(mainQueue.runUntil([&] { return engine->isPlaying(); }, 20s)) << "no audio";
    mainQueue.runUntil([] { return false; }, 60s);
    engine->stop();
    mainQueue.runUntil([] { return false; }, 200ms);
    pulse.stopRecording();

    const auto samples = readRecording(recording);
    // 30 ms and more is a gap a listener hears as a click.
    const auto silences = silencesInside(samples, liveRate * 30 / 1000);
    std::string listed;
    for (const auto& [at, length] : silences) {
        listed += " " + std::to_string(double(at) / liveRate) + "s+" + std::to_string(length * 1000 / liveRate) + "ms";
    }
    EXPECT_TRUE(silences.empty()) << silences.size() << " silences:" << listed;
    std::size_t loud = 0;
    for (const float s : samples) loud += std::fabs(s) >= 1e-3f;
    EXPECT_GT(loud, std::size_t(liveRate) * 55) << "less than 55 s of the minute was heard";
}

}  // namespace
}  // namespace tavelo
