#include "Tavelo/engine/source/HLSStreamLoader.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/engine/source/HLSSegmentParser.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include "tests/support/Sanitizers.h"

#if defined(TAVELO_TEST_ASAN) || defined(TAVELO_TEST_TSAN)
// The sanitizer runtimes' count of live heap bytes (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace tavelo;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

namespace {

std::string fixture(const std::string& name) { return test::testData(name); }

// Two seconds of stereo AAC, as ADTS and as MPEG-TS.
const std::vector<std::string> segmentFixtures = {"engine/sine-2s.aac", "hls/sine-2s.ts"};

std::uint32_t packetsIn(const std::string& body) {
    std::uint32_t packets = 0;
    parseHLSSegment(body, [&](const audio::StreamFormat&, const std::uint8_t*, std::uint32_t, std::uint32_t count,
                              const audio::PacketDescription*) { packets += count; });
    return packets;
}

std::size_t framesIn(const std::string& body) {
    std::size_t frames = 0;
    decodeHLSSegment(body, [&](const audio::PcmBuffer& buffer) { frames += buffer.frameLength(); });
    return frames;
}

// A media playlist of segments s<first> ... s<last>.
std::string m3u(int first, int last, std::optional<int> targetDuration = 2) {
    std::string text = "#EXTM3U\n";
    if (targetDuration) text += "#EXT-X-TARGETDURATION:" + std::to_string(*targetDuration) + "\n";
    for (int i = first; i <= last; ++i) text += "#EXTINF:2.0,\ns" + std::to_string(i) + ".seg\n";
    return text;
}

const net::HeaderList headers = {{"User-Agent", "Tavelo/test"}, {"Cache-Control", "no-cache"}};

struct Rig {
    rt::VirtualTime vt;
    LoopbackHttpServer server;
    net::HttpClient client;
    log::MemorySink logs;
    std::unique_ptr<HLSStreamLoader> loader = std::make_unique<HLSStreamLoader>(&client);
    std::mutex mutex;
    std::vector<std::string> script;  // playlist bodies by poll; the last one repeats
    std::atomic<int> polls{0};
    std::atomic<std::uint32_t> packets{0};
    std::atomic<std::size_t> frames{0};
    std::vector<audio::PcmBuffer> buffers;
    std::string segment;
    std::uint32_t perSegmentPackets;
    std::size_t perSegmentFrames;
    std::vector<std::string> failures;  // main queue only

    explicit Rig(const std::string& segmentFixture = segmentFixtures[0])
        : segment(fixture(segmentFixture)), perSegmentPackets(packetsIn(segment)), perSegmentFrames(framesIn(segment)) {
        for (int i = 0; i < 12; ++i) server.route("/s" + std::to_string(i) + ".seg", Reply::text(segment, "audio/aac"));
        loader->setOnFailure([this](const std::string& error) { failures.push_back(error); });
    }
    void playlists(const std::string& path, std::vector<std::string> bodies) {
        {
            std::lock_guard lock(mutex);
            script = std::move(bodies);
        }
        server.handle(path, [this](const LoopbackHttpServer::RecordedRequest&) {
            std::lock_guard lock(mutex);
            const auto index = std::min<std::size_t>(static_cast<std::size_t>(polls++), script.size() - 1);
            return Reply::text(script[index], "application/vnd.apple.mpegurl");
        });
    }
    RawPacketHandler raw() {
        return [this](const audio::StreamFormat& format, const std::uint8_t*, std::uint32_t, std::uint32_t count,
                      const audio::PacketDescription*) {
            EXPECT_NE(format.formatId, 0u);
            packets += count;
        };
    }
    PcmBufferHandler pcm() {
        return [this](const audio::PcmBuffer& buffer) {
            buffers.push_back(buffer);
            frames += buffer.frameLength();
        };
    }
    // Whether `count` whole segments have been handed on, in either mode.
    bool played(std::size_t count) const {
        return packets == count * perSegmentPackets || frames == count * perSegmentFrames;
    }
    // Starts /live.m3u8 in raw or PCM mode.
    void start(bool raw, std::string firstPlaylist = {}) {
        if (raw) {
            loader->startRaw(server.url("/live.m3u8"), headers, this->raw(), std::move(firstPlaylist));
        } else {
            loader->start(server.url("/live.m3u8"), headers, pcm(), std::move(firstPlaylist));
        }
    }
    std::vector<std::string> segmentRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            if (request.path.starts_with("/s")) paths.push_back(request.path);
        }
        return paths;
    }
    bool pump(const std::function<bool()>& done, std::chrono::seconds bound = 10s) {
        return test::pumpUntil(vt, done, bound);
    }
    // Lets in-flight work settle, to see that nothing more happens.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + 200ms;
        test::pumpUntil(vt, [&] { return std::chrono::steady_clock::now() > until; });
    }
};

}  // namespace

TEST(HLSStreamLoader, PollIntervalFollowsTheTargetDuration) {
    struct Case {
        double target;
        rt::Duration interval;
    };
    for (const auto& c : std::initializer_list<Case>{{6.0, 3s}, {10.0, 5s}, {4.0, 2s}, {1.0, 2s}, {-3.0, 2s},
                                                     {1e300, 3600s}}) {
        EXPECT_EQ(HLSStreamLoader::pollInterval(c.target), c.interval) << c.target;
    }
}

// Playing starts once the first load is in, and the segment after it comes up to
// a segment plus a poll interval later: the first load holds three segments, so
// that the player does not run dry before it.
TEST(HLSStreamLoader, RawModeStartsThreeSegmentsBackAndPlaysEachLaterOneOnceInOrder) {
    for (const auto& name : segmentFixtures) {
        SCOPED_TRACE(name);
        Rig rig(name);
        const auto perSegment = packetsIn(rig.segment);
        ASSERT_GT(perSegment, 50u);
        rig.playlists("/live.m3u8", {m3u(1, 5), m3u(2, 7), m3u(4, 8)});
        rig.loader->startRaw(rig.server.url("/live.m3u8"), headers, rig.raw());

        ASSERT_TRUE(rig.pump([&] { return rig.packets == 3 * perSegment; }));
        rig.settle();
        auto firstLoad = rig.segmentRequests();
        std::sort(firstLoad.begin(), firstLoad.end());
        EXPECT_EQ(firstLoad, (std::vector<std::string>{"/s3.seg", "/s4.seg", "/s5.seg"}));
        // Polls are max(target / 2, 2 s) apart.
        rig.vt.advance(2s - 1ms);
        rig.settle();
        EXPECT_EQ(rig.polls, 1);
        rig.vt.advance(1ms);
        // s6 streamed, s7 from a body fetched ahead.
        ASSERT_TRUE(rig.pump([&] { return rig.packets == 5 * perSegment; }));
        rig.settle();
        rig.vt.advance(2s);
        ASSERT_TRUE(rig.pump([&] { return rig.packets == 6 * perSegment; }));
        rig.settle();
        // Each once; bodies are fetched ahead while their predecessors play, so
        // requests may arrive out of order. s1 and s2 are never fetched.
        auto requests = rig.segmentRequests();
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, (std::vector<std::string>{"/s3.seg", "/s4.seg", "/s5.seg", "/s6.seg", "/s7.seg",
                                                      "/s8.seg"}));
        const auto request = rig.server.requestsFor("/s6.seg").at(0);
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("User-Agent"), "Tavelo/test");
        rig.loader->stop();
    }
}

TEST(HLSStreamLoader, PcmModeDecodesTheLastTwoSegmentsToInterleavedFloat) {
    for (const auto& name : segmentFixtures) {
        SCOPED_TRACE(name);
        Rig rig(name);
        const auto perSegment = framesIn(rig.segment);
        ASSERT_GT(perSegment, 80000u);
        rig.playlists("/live.m3u8", {m3u(1, 5, std::nullopt), m3u(1, 6, std::nullopt)});
        rig.loader->start(rig.server.url("/live.m3u8"), headers, rig.pcm());

        ASSERT_TRUE(rig.pump([&] { return rig.frames == 2 * perSegment; }));
        rig.settle();
        EXPECT_EQ(rig.segmentRequests(), (std::vector<std::string>{"/s4.seg", "/s5.seg"}));
        // No target duration: 6 s, so polls every 3 s.
        rig.vt.advance(3s - 1ms);
        rig.settle();
        EXPECT_EQ(rig.polls, 1);
        rig.vt.advance(1ms);
        ASSERT_TRUE(rig.pump([&] { return rig.frames == 3 * perSegment; }));

        ASSERT_FALSE(rig.buffers.empty());
        EXPECT_EQ(rig.buffers.front().format.sampleRate, 44100);
        EXPECT_GE(rig.buffers.front().format.channels, 1u);
        double energy = 0;
        for (const auto& buffer : rig.buffers) {
            EXPECT_EQ(buffer.format, rig.buffers.front().format);
            EXPECT_EQ(buffer.samples.size() % buffer.format.channels, 0u);
            for (const float sample : buffer.samples) energy += double(sample) * sample;
        }
        EXPECT_GT(energy, 100.0);
        rig.loader->stop();
    }
}

TEST(HLSStreamLoader, MasterPlaylistFollowsTheHighestBandwidthVariantOnly) {
    Rig rig;
    rig.server.route("/master.m3u8", Reply::text("#EXTM3U\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=64000\nv64/index.m3u8\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=128000\nv128/index.m3u8\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=96000\nv96/index.m3u8\n"));
    // Segment URIs climb out of the variant's folder.
    rig.playlists("/v128/index.m3u8", {"#EXTM3U\n#EXTINF:2,\n../s1.seg\n#EXTINF:2,\n../s2.seg\n"});
    rig.loader->startRaw(rig.server.url("/master.m3u8"), headers, rig.raw());
    ASSERT_TRUE(rig.pump([&] { return rig.packets == 2 * packetsIn(rig.segment); }));
    rig.settle();
    rig.vt.advance(3s);
    ASSERT_TRUE(rig.pump([&] { return rig.polls == 2; }));
    rig.settle();
    EXPECT_EQ(rig.server.requestsFor("/master.m3u8").size(), 1u);
    EXPECT_TRUE(rig.server.requestsFor("/v64/index.m3u8").empty());
    EXPECT_TRUE(rig.server.requestsFor("/v96/index.m3u8").empty());
    // s2 is fetched ahead while s1 plays, so it may be asked for first.
    auto requests = rig.segmentRequests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"/s1.seg", "/s2.seg"}));
    rig.loader->stop();
}

// A start may bring the playlist's text, as the stream source read it: the first
// poll reads that instead of asking again (a master's variant is another URL, asked
// once); text that is no playlist is asked for as before. The first load's segment
// choice, the caught-up signal and the poll interval stay as they are.
TEST(HLSStreamLoader, APlaylistBroughtByTheStartStandsForTheFirstPoll) {
    struct Case {
        const char* name;
        std::string brought;
        std::size_t stationRequests;  // for the first load
        std::size_t variantRequests;  // for the first load
        std::vector<std::string> firstLoad;  // in raw mode; PCM mode takes one fewer
        std::vector<std::string> afterPoll;
    };
    const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlow.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=128000\nvariant.m3u8\n";
    const std::vector<Case> cases = {
        {"media playlist", m3u(1, 5), 0, 0, {"/s3.seg", "/s4.seg", "/s5.seg"}, {"/s6.seg", "/s7.seg"}},
        {"master playlist", master, 0, 1, {"/s5.seg", "/s6.seg", "/s7.seg"}, {}},
        {"no playlist", "<html><body>Welcome</body></html>", 1, 0, {"/s5.seg", "/s6.seg", "/s7.seg"}, {}},
        {"not UTF-8", m3u(1, 5) + "\xFF\xFE", 1, 0, {"/s5.seg", "/s6.seg", "/s7.seg"}, {}},
        {"no entries", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n", 1, 0, {"/s5.seg", "/s6.seg", "/s7.seg"}, {}},
    };
    for (const auto& c : cases) {
        for (const bool raw : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (raw ? " raw" : " pcm"));
            Rig rig;
            rig.server.route("/live.m3u8", Reply::text(m3u(2, 7), "application/vnd.apple.mpegurl"));
            rig.server.route("/variant.m3u8", Reply::text(m3u(2, 7), "application/vnd.apple.mpegurl"));
            int caughtUp = 0;
            rig.loader->setOnCaughtUp([&] { ++caughtUp; });
            auto firstLoad = c.firstLoad;
            if (!raw) firstLoad.erase(firstLoad.begin());
            const auto playlistRequests = [&] {
                return rig.server.requestsFor("/live.m3u8").size() + rig.server.requestsFor("/variant.m3u8").size();
            };
            rig.start(raw, c.brought);
            ASSERT_TRUE(rig.pump([&] { return rig.played(firstLoad.size()); }));
            rig.settle();
            EXPECT_EQ(rig.server.requestsFor("/live.m3u8").size(), c.stationRequests);
            EXPECT_EQ(rig.server.requestsFor("/variant.m3u8").size(), c.variantRequests);
            auto requests = rig.segmentRequests();
            std::sort(requests.begin(), requests.end());
            EXPECT_EQ(requests, firstLoad);
            EXPECT_EQ(caughtUp, raw ? 1 : 0);

            // Later polls ask the server, max(target / 2, 2 s) apart.
            const auto before = playlistRequests();
            rig.vt.advance(2s - 1ms);
            rig.settle();
            EXPECT_EQ(playlistRequests(), before);
            rig.vt.advance(1ms);
            ASSERT_TRUE(rig.pump([&] { return playlistRequests() == before + 1; }));
            ASSERT_TRUE(rig.pump([&] { return rig.played(firstLoad.size() + c.afterPoll.size()); }));
            rig.settle();
            requests = rig.segmentRequests();
            std::sort(requests.begin(), requests.end());
            auto all = firstLoad;
            all.insert(all.end(), c.afterPoll.begin(), c.afterPoll.end());
            EXPECT_EQ(requests, all);
            EXPECT_TRUE(rig.server.requestsFor("/low.m3u8").empty());
            rig.loader->stop();
        }
    }
}

// The loaders of one play's reconnects share a memory of the segments handed on:
// a new start plays none of them again. With nothing new the stream stays silent
// while the loop polls on; a window moved past all of it starts as a first load.
TEST(HLSStreamLoader, AStartWithItsPlaysMemoryPlaysNoSegmentAgain) {
    const std::string endList = "#EXT-X-ENDLIST\n";
    struct Case {
        const char* name;
        std::string before;                 // the window of the first start
        std::string after;                  // the window of the second start
        std::vector<std::string> again;     // the second start's segments
        std::string later;                  // the window a poll later
        std::vector<std::string> moved;     // that poll's segments
    };
    const std::vector<Case> cases = {
        {"list stopped moving", m3u(1, 5), m3u(1, 5), {}, m3u(2, 7), {"/s6.seg", "/s7.seg"}},
        {"list ended", m3u(1, 5) + endList, m3u(1, 5) + endList, {}, m3u(1, 5) + endList, {}},
        {"list moved on", m3u(1, 5), m3u(3, 8), {"/s6.seg", "/s7.seg", "/s8.seg"}, m3u(4, 9), {"/s9.seg"}},
        {"list moved past all", m3u(1, 5), m3u(8, 11), {"/s9.seg", "/s10.seg", "/s11.seg"}, m3u(8, 11), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto played = std::make_shared<HLSPlayedSegments>();
        rig.loader->setPlayedSegments(played);
        rig.server.route("/live.m3u8", Reply::text(c.before, "application/vnd.apple.mpegurl"));
        rig.start(true);
        ASSERT_TRUE(rig.pump([&] { return rig.played(3); }));
        rig.settle();
        rig.loader->stop();
        ASSERT_EQ(rig.segmentRequests().size(), 3u);

        // A reconnect: a new loader on the same memory.
        rig.server.route("/live.m3u8", Reply::text(c.after, "application/vnd.apple.mpegurl"));
        rig.loader = std::make_unique<HLSStreamLoader>(&rig.client);
        rig.loader->setPlayedSegments(played);
        int caughtUp = 0;
        rig.loader->setOnCaughtUp([&] { ++caughtUp; });
        const auto polls = [&] { return rig.server.requestsFor("/live.m3u8").size(); };
        const auto before = polls();
        rig.start(true);
        ASSERT_TRUE(rig.pump([&] { return polls() == before + 1 && rig.played(3 + c.again.size()); }));
        rig.settle();
        // The segments a start asked for since the first run, in name order (a segment
        // fetched ahead may be asked for before the one streamed).
        const auto since = [&] {
            auto requests = rig.segmentRequests();
            std::vector<std::string> tail(requests.begin() + 3, requests.end());
            std::sort(tail.begin(), tail.end());
            return tail;
        };
        const auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(since(), sorted(c.again));
        EXPECT_EQ(caughtUp, c.again.empty() ? 0 : 1);

        // The loop polls on and plays what comes new.
        rig.server.route("/live.m3u8", Reply::text(c.later, "application/vnd.apple.mpegurl"));
        rig.vt.advance(2s);
        ASSERT_TRUE(rig.pump([&] { return polls() == before + 2 && rig.played(3 + c.again.size() + c.moved.size()); }));
        rig.settle();
        auto expected = c.again;
        expected.insert(expected.end(), c.moved.begin(), c.moved.end());
        EXPECT_EQ(since(), sorted(expected));
        EXPECT_TRUE(rig.played(3 + expected.size()));
        EXPECT_TRUE(rig.failures.empty());
        rig.loader->stop();
    }
}

// An encoder started again names its segments from the first once more, and its
// list starts over. Each step is one poll (2 s on), or the first poll of a new
// loader on the play's memory (a reconnect); each lists the segments that poll
// must ask for: a list that started over plays at once, from its live edge, what
// the play heard under the same names before; nothing heard plays twice. A poll
// of a running loader that finds the list started over reports it before it asks
// for the new segments (a new loader starts afresh anyway).
TEST(HLSStreamLoader, AListThatStartsOverIsNewAudio) {
    // Segments s<first>..s<last>, numbered from `sequence`.
    const auto numbered = [](int first, int last, int sequence) {
        return "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + "\n" + m3u(first, last).substr(8);
    };
    struct Step {
        std::string playlist;
        bool reconnect;
        std::vector<std::string> asked;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::size_t> reportedAt;  // steps whose poll reports a start over
    };
    const std::vector<Case> cases = {
        {"number falls",
         {{numbered(0, 4, 0), false, {"/s2.seg", "/s3.seg", "/s4.seg"}},
          {numbered(1, 5, 1), false, {"/s5.seg"}},
          {numbered(0, 0, 0), false, {"/s0.seg"}},
          {numbered(0, 1, 0), false, {"/s1.seg"}},
          {numbered(0, 3, 0), false, {"/s2.seg", "/s3.seg"}},
          {numbered(0, 3, 0), false, {}}},
         {2}},
        {"known name under a new number",
         {{numbered(0, 4, 0), false, {"/s2.seg", "/s3.seg", "/s4.seg"}},
          {numbered(3, 4, 10), false, {"/s3.seg", "/s4.seg"}},
          {numbered(3, 5, 10), false, {"/s5.seg"}}},
         {1}},
        // Restarted within its first window, the list keeps its number: its end
        // falling back, twice in a row, tells it from a list caught half-written.
        {"end falls twice",
         {{numbered(0, 4, 0), false, {"/s2.seg", "/s3.seg", "/s4.seg"}},
          {numbered(0, 0, 0), false, {}},
          {numbered(0, 1, 0), false, {"/s0.seg", "/s1.seg"}},
          {numbered(0, 2, 0), false, {"/s2.seg"}}},
         {2}},
        {"end falls once",
         {{numbered(0, 4, 0), false, {"/s2.seg", "/s3.seg", "/s4.seg"}},
          {numbered(0, 2, 0), false, {}},
          {numbered(0, 4, 0), false, {}},
          {numbered(0, 5, 0), false, {"/s5.seg"}}},
         {}},
        {"starts over across a reconnect",
         {{numbered(1, 5, 1), false, {"/s3.seg", "/s4.seg", "/s5.seg"}},
          {numbered(0, 1, 0), true, {"/s0.seg", "/s1.seg"}},
          {numbered(0, 2, 0), false, {"/s2.seg"}}},
         {}},
        {"same list again, numbered alike",
         {{numbered(0, 4, 0), false, {"/s2.seg", "/s3.seg", "/s4.seg"}},
          {numbered(0, 4, 0), true, {}},
          {numbered(0, 4, 0), false, {}},
          {numbered(1, 5, 1), false, {"/s5.seg"}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto played = std::make_shared<HLSPlayedSegments>();
        const auto polls = [&] { return rig.server.requestsFor("/live.m3u8").size(); };
        std::size_t segmentsSoFar = 0;
        std::vector<std::size_t> reportedAt;
        std::size_t stepNow = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            stepNow = i;
            const auto& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            rig.server.route("/live.m3u8", Reply::text(step.playlist, "application/vnd.apple.mpegurl"));
            const auto pollsBefore = polls();
            if (i == 0 || step.reconnect) {
                rig.loader->stop();
                rig.loader = std::make_unique<HLSStreamLoader>(&rig.client);
                rig.loader->setPlayedSegments(played);
                rig.loader->setOnStartedOver([&] {
                    EXPECT_EQ(rig.segmentRequests().size(), segmentsSoFar) << "reported after a new segment";
                    reportedAt.push_back(stepNow);
                });
                rig.start(true);
            } else {
                rig.vt.advance(2s);
            }
            const auto expected = segmentsSoFar + step.asked.size();
            ASSERT_TRUE(rig.pump([&] { return polls() == pollsBefore + 1 && rig.played(expected); }));
            rig.settle();
            const auto requests = rig.segmentRequests();
            ASSERT_GE(requests.size(), segmentsSoFar);
            std::vector<std::string> asked(requests.begin() + std::ptrdiff_t(segmentsSoFar), requests.end());
            std::sort(asked.begin(), asked.end());
            EXPECT_EQ(asked, step.asked);
            EXPECT_TRUE(rig.played(expected));
            segmentsSoFar = requests.size();
        }
        EXPECT_EQ(reportedAt, c.reportedAt);
        EXPECT_TRUE(rig.failures.empty());
        rig.loader->stop();
    }
}

TEST(HLSStreamLoader, APlaylistFailureEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> breakPlaylist;
    };
    const std::vector<Case> cases = {
        {"error page", [](Rig& rig) { rig.server.route("/live.m3u8", Reply::status(404, "Not Found")); }},
        {"not UTF-8", [](Rig& rig) { rig.server.route("/live.m3u8", Reply::text(m3u(1, 3) + "\xFF\xFE")); }},
        {"over the size cap",
         [](Rig& rig) {
             rig.server.route("/live.m3u8",
                              Reply::text(m3u(1, 3) + std::string(HLSStreamLoader::playlistByteLimit, '#')));
         }},
        {"connection dropped", [](Rig& rig) { rig.server.route("/live.m3u8", Reply::truncated(900, m3u(1, 3))); }},
    };
    for (const auto& c : cases) {
        for (const bool raw : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (raw ? " raw" : " pcm"));
            Rig rig;
            rig.playlists("/live.m3u8", {m3u(1, 1)});
            rig.start(raw);
            // The whole segment: the loop then sleeps until the next poll.
            ASSERT_TRUE(rig.pump([&] { return rig.played(1); }));
            rig.settle();
            c.breakPlaylist(rig);
            rig.vt.advance(2s);
            const auto url = rig.server.url("/live.m3u8");
            const auto playlistRequests = [&] {
                return rig.server.requestsFor("/live.m3u8").size();
            };
            const auto failureLogged = [&] { return rig.logs.contains("HLS playlist fetch failed: " + url, "HLSLoader"); };
            // PCM mode names the failure; raw mode ends silently.
            ASSERT_TRUE(rig.pump([&] { return playlistRequests() == 2 && (raw || failureLogged()); }));
            rig.settle();
            EXPECT_EQ(failureLogged(), !raw);
            rig.vt.advance(60s);
            rig.settle();
            EXPECT_EQ(playlistRequests(), 2u);
        }
    }
}

// Streams that would otherwise buffer for ever without a word: the loop ends and
// the owner hears why.
TEST(HLSStreamLoader, SilentFailuresEndTheStreamWithAnError) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> setUp;
        std::string error;
    };
    const auto brokenSegments = [](Reply reply) {
        return [reply](Rig& rig) {
            for (int i = 0; i < 12; ++i) rig.server.route("/s" + std::to_string(i) + ".seg", reply);
            rig.playlists("/live.m3u8", {m3u(0, 1), m3u(0, 5)});
        };
    };
    const std::vector<Case> cases = {
        {"master naming itself",
         [](Rig& rig) {
             rig.playlists("/live.m3u8", {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlive.m3u8\n"});
         },
         "HLS playlists nested too deep"},
        {"segments that are web pages",
         brokenSegments(Reply::text("<html><body>Welcome</body></html>", "text/html")),
         "HLS segments give no audio"},
        {"segments that answer 404", brokenSegments(Reply::status(404, "Not Found")), "HLS segments give no audio"},
        {"playlist gone", [](Rig& rig) { rig.server.route("/live.m3u8", Reply::status(404, "gone")); },
         "HLS playlist fetch failed"},
    };
    for (const auto& c : cases) {
        for (const bool raw : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (raw ? " raw" : " pcm"));
            Rig rig;
            c.setUp(rig);
            rig.start(raw);
            // The failing segments span two polls.
            for (int poll = 0; poll < 3 && rig.failures.empty(); ++poll) {
                rig.settle();
                rig.vt.advance(2s);
            }
            ASSERT_TRUE(rig.pump([&] { return !rig.failures.empty(); }));
            EXPECT_EQ(rig.failures, std::vector<std::string>{c.error});
            EXPECT_EQ(rig.packets, 0u);
            EXPECT_EQ(rig.frames, 0u);
            // Nothing more is asked for.
            const auto requests = rig.server.requests().size();
            rig.vt.advance(60s);
            rig.settle();
            EXPECT_EQ(rig.server.requests().size(), requests);
            EXPECT_EQ(rig.failures.size(), 1u);
        }
    }
}

TEST(HLSStreamLoader, BrokenSegmentsAreSkippedAndTheLoopGoesOn) {
    Rig rig;
    const auto perSegment = packetsIn(rig.segment);
    rig.server.route("/s2.seg", Reply::status(404, "<html>Not Found</html>"));
    rig.server.route("/s3.seg", Reply::truncated(rig.segment.size(), rig.segment.substr(0, 5000)));
    // A slow body is parsed as it arrives.
    rig.server.route("/s4.seg", Reply::paced({rig.segment.substr(0, 6000), rig.segment.substr(6000)}, 50ms));
    rig.playlists("/live.m3u8", {m3u(0, 1), m3u(0, 5)});
    rig.loader->startRaw(rig.server.url("/live.m3u8"), headers, rig.raw());
    ASSERT_TRUE(rig.pump([&] { return rig.packets == 2 * perSegment; }));
    rig.settle();
    rig.vt.advance(2s);
    // s0, s1, s4 and s5 whole; s3's first full pieces before the connection dropped.
    ASSERT_TRUE(rig.pump([&] { return rig.packets >= 4 * perSegment; }));
    rig.settle();
    EXPECT_LT(rig.packets, 5 * perSegment);
    const auto requests = rig.segmentRequests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/s2.seg"), 1);
    EXPECT_EQ(requests.back(), "/s5.seg");
    // The transfer that broke off is said on the log (the error page is a reply).
    std::vector<std::string> lost;
    for (const auto& m : rig.logs.messages()) {
        if (m.find("Segment fetch failed: ") != std::string::npos) lost.push_back(m);
    }
    EXPECT_EQ(lost.size(), 1u) << ::testing::PrintToString(lost);
    rig.vt.advance(2s);
    ASSERT_TRUE(rig.pump([&] { return rig.polls == 3; }));
    rig.loader->stop();
}

TEST(HLSStreamLoader, StopOrReleaseEndsTheLoopAndItsTransfers) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "stop");
        Rig rig;
        const auto perSegment = packetsIn(rig.segment);
        rig.server.stall("/stuck2.seg");
        rig.server.stall("/stuck3.seg");
        rig.playlists("/live.m3u8", {m3u(0, 1), m3u(0, 2) + "#EXTINF:2,\n" + rig.server.url("/stuck2.seg") +
                                                      "\n#EXTINF:2,\n" + rig.server.url("/stuck3.seg") + "\n"});
        std::atomic<std::uint32_t> oldPackets{0};
        rig.loader->startRaw(rig.server.url("/live.m3u8"), headers,
                             [&](const audio::StreamFormat&, const std::uint8_t*, std::uint32_t, std::uint32_t count,
                                 const audio::PacketDescription*) { oldPackets += count; });
        ASSERT_TRUE(rig.pump([&] { return oldPackets == 2 * perSegment; }));
        rig.settle();
        rig.vt.advance(2s);
        // s2 played while stuck2 was fetched ahead; the loop now waits for that body.
        ASSERT_TRUE(rig.pump([&] { return oldPackets == 3 * perSegment && rig.server.openRawConnections() == 1; }));
        if (release) {
            rig.loader.reset();
        } else {
            rig.loader->stop();
            // A new run at once: the old one never reaches the new handler.
            rig.server.route("/other.m3u8", Reply::text(m3u(7, 7)));
            rig.loader->startRaw(rig.server.url("/other.m3u8"), headers, rig.raw());
            ASSERT_TRUE(rig.pump([&] { return rig.packets == perSegment; }));
        }
        // The fetch ahead is cancelled with the loop.
        ASSERT_TRUE(rig.pump([&] { return rig.server.openRawConnections() == 0; }));
        rig.vt.advance(60s);
        rig.settle();
        EXPECT_EQ(rig.polls, 2);
        EXPECT_EQ(oldPackets, 3 * perSegment);
        EXPECT_TRUE(rig.server.requestsFor("/stuck3.seg").empty());
        if (rig.loader) rig.loader->stop();
    }
}

TEST(HLSStreamLoader, AStreamSourcePlaysHLSThroughItsOwnLoader) {
    Rig rig;
    rig.playlists("/live.m3u8", {m3u(0, 1)});
    auto source = StreamPCMSource::create(nullptr, &rig.client);
    source->startRaw(rig.server.url("/live.m3u8"), headers, rig.raw());
    ASSERT_TRUE(rig.pump([&] { return rig.packets == 2 * packetsIn(rig.segment); }));
    EXPECT_TRUE(rig.logs.contains("HLS raw source: " + rig.server.url("/live.m3u8"), "StreamPCMSource"));
    source->stop();
}

TEST(HLSStreamLoader, SeenSegmentsAreBoundedAndAnEvictedOneCountsAsNew) {
    Rig rig;
    for (int i = 12; i < 70; ++i) rig.server.route("/s" + std::to_string(i) + ".seg", Reply::text(rig.segment));
    // The first load plays s0..s2; s3..s63 then push s0 out once it is no longer
    // listed, so it counts as new when it comes back.
    rig.playlists("/live.m3u8", {m3u(0, 2), m3u(3, 62), m3u(63, 63), m3u(0, 0)});
    rig.loader->startRaw(rig.server.url("/live.m3u8"), headers, rig.raw());
    ASSERT_TRUE(rig.pump([&] { return rig.packets == 3 * packetsIn(rig.segment); }));
    rig.settle();
    for (const std::size_t requests : {63u, 64u, 65u}) {
        rig.vt.advance(2s);
        // Sixty segments in the first of these polls: room for a busy machine.
        ASSERT_TRUE(rig.pump([&] { return rig.segmentRequests().size() == requests; }, 60s))
            << rig.segmentRequests().size() << " segments fetched, not " << requests;
        // The next poll is armed once the last of them is taken in: the clock
        // moved before that (a busy machine) would move past nothing.
        ASSERT_TRUE(rig.pump([&] { return rig.packets == requests * rig.perSegmentPackets; }, 60s))
            << rig.packets << " packets";
        rig.settle();
    }
    EXPECT_EQ(rig.segmentRequests().back(), "/s0.seg");
    rig.loader->stop();
}

namespace {

// Sanitizers keep freed memory aside, so there the allocator's count of live
// bytes tells instead of the resident size.
#if defined(TAVELO_TEST_ASAN) || defined(TAVELO_TEST_TSAN)
std::size_t memoryInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
std::size_t memoryInUse() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}
#endif

}  // namespace

// Live windows longer than the seen memory: each poll moves the window by three
// segments. Every segment is fetched once, playback only moves forward, and the
// memory stays flat.
TEST(HLSStreamLoader, LongLiveWindowsPlayEachSegmentOnceInOrder) {
    constexpr int kPolls = 8;
    constexpr int kStep = 3;
    for (const int length : {60, 300, 1000}) {
        SCOPED_TRACE(length);
        Rig rig;
        const auto perSegment = packetsIn(rig.segment);
        for (int i = 12; i < length + kStep * kPolls; ++i)
            rig.server.route("/s" + std::to_string(i) + ".seg", Reply::text(rig.segment, "audio/aac"));
        std::vector<std::string> windows;
        for (int poll = 0; poll < kPolls; ++poll) windows.push_back(m3u(kStep * poll, kStep * poll + length - 1));
        rig.playlists("/live.m3u8", windows);
        rig.loader->startRaw(rig.server.url("/live.m3u8"), headers, rig.raw());

        std::size_t memoryAtStart = 0;
        std::size_t expected = 3;  // the last three segments of the first window
        for (int poll = 1; poll <= kPolls; ++poll) {
            ASSERT_TRUE(rig.pump([&] { return rig.packets >= expected * perSegment; })) << "poll " << poll;
            rig.settle();
            ASSERT_EQ(rig.segmentRequests().size(), expected) << "poll " << poll;
            if (poll == 3) memoryAtStart = memoryInUse();
            if (poll == kPolls) break;
            rig.vt.advance(2s);
            expected += kStep;
        }
        const std::size_t memoryAtEnd = memoryInUse();
        const std::size_t growth = memoryAtEnd - std::min(memoryAtEnd, memoryAtStart);
        EXPECT_LT(growth, 16u << 20) << "memory in use grew by " << growth << " bytes";
        rig.loader->stop();

        std::vector<int> numbers;
        for (const auto& path : rig.segmentRequests()) numbers.push_back(std::atoi(path.c_str() + 2));
        // A segment fetched ahead may arrive just before the one it follows.
        std::sort(numbers.begin(), numbers.end());
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), length - 3);
        for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
        EXPECT_EQ(rig.polls, kPolls);
    }
}
