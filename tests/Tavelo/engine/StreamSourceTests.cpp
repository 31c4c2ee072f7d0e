#include "Tavelo/engine/source/StreamPCMSource.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace tavelo;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

namespace {

std::string longMp3() {
    return test::repeatedPast(test::testData("engine/sine-2s.mp3"), DirectStreamFeeder::shortEndLimit);
}

class RecordingHLSReader : public HLSStreamReader {
public:
    struct Start {
        std::string mode;
        std::string url;
        net::HeaderList headers;
    };
    explicit RecordingHLSReader(std::vector<Start>* starts) : starts_(starts) {}
    void startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler) override {
        starts_->push_back({"raw", url, headers});
    }
    void start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler) override {
        starts_->push_back({"pcm", url, headers});
    }
    void stop() override {}
    void setOnFailure(FailureHandler) override {}

private:
    std::vector<Start>* starts_;
};

struct Fixture {
    rt::VirtualTime vt;
    LoopbackHttpServer server;
    log::MemorySink logs;
    std::vector<RecordingHLSReader::Start> hlsStarts;
    std::shared_ptr<StreamPCMSource> source =
        StreamPCMSource::create(std::make_unique<RecordingHLSReader>(&hlsStarts));
    std::atomic<int> packets{0};
    std::atomic<int> pcmBuffers{0};

    RawPacketHandler rawHandler() {
        return [this](const audio::StreamFormat&, const std::uint8_t*, std::uint32_t, std::uint32_t count,
                      const audio::PacketDescription*) { packets += static_cast<int>(count); };
    }
    PcmBufferHandler pcmHandler() {
        return [this](const audio::PcmBuffer&) { ++pcmBuffers; };
    }
    bool logged(const std::string& text) {
        return test::pumpUntil(vt, [&] { return logs.contains(text, "StreamPCMSource"); }, 5s);
    }
    // Lets in-flight work settle, to see that nothing more happens.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + 150ms;
        test::pumpUntil(vt, [&] { return std::chrono::steady_clock::now() > until; });
    }
};

const net::HeaderList headers = {{"User-Agent", "Tavelo/test"}, {"Cache-Control", "no-cache"}};

}  // namespace

TEST(StreamSource, HLSGoesToTheHLSReaderInTheRequestedMode) {
    Fixture f;
    f.server.route("/live/index.m3u8", Reply::text("#EXTM3U\n", "application/vnd.apple.mpegurl"));
    f.source->startRaw(f.server.url("/live/index.m3u8"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("HLS raw source: " + f.server.url("/live/index.m3u8")));
    f.source->start(f.server.url("/live/index.m3u8"), headers, f.pcmHandler());
    ASSERT_TRUE(f.logged("HLS source: " + f.server.url("/live/index.m3u8")));
    ASSERT_EQ(f.hlsStarts.size(), 2u);
    EXPECT_EQ(f.hlsStarts[0].mode, "raw");
    EXPECT_EQ(f.hlsStarts[1].mode, "pcm");
    for (const auto& start : f.hlsStarts) {
        EXPECT_EQ(start.url, f.server.url("/live/index.m3u8"));
        EXPECT_EQ(start.headers, headers);
    }
    f.settle();
    // Only the resolver asked: the direct feeder stayed stopped.
    EXPECT_EQ(f.server.requestsFor("/live/index.m3u8").size(), 2u);
}

TEST(StreamSource, DirectStreamsFromAPlaylistPlayAsMp3Fallback) {
    Fixture f;
    f.server.route("/stream", Reply::text(longMp3(), "audio/mpeg"));
    f.server.route("/station.pls", Reply::text("[playlist]\nFile1=" + f.server.url("/stream") + "\n", "audio/x-scpls"));
    f.source->continuous = true;
    f.source->startRaw(f.server.url("/station.pls"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("Direct raw (mp3 fallback): " + f.server.url("/stream")));
    EXPECT_TRUE(f.source->directFeeder().continuous());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    f.source->stop();
    const auto requests = f.server.requestsFor("/stream");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Tavelo/test");
    EXPECT_EQ(requests[0].header("Icy-MetaData"), "0");

    // The recogniser's PCM mode on a source that is not continuous.
    auto recogniser = StreamPCMSource::create();
    recogniser->start(f.server.url("/stream"), headers, f.pcmHandler());
    ASSERT_TRUE(f.logged("Direct (audio/mpeg): " + f.server.url("/stream")));
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.pcmBuffers > 10; }));
    EXPECT_FALSE(recogniser->directFeeder().continuous());
    recogniser->stop();
}

// A playlist without entries, or one that names itself, starts nothing and says so
// to the owner, whose recovery then acts.
TEST(StreamSource, APlaylistWithoutAPlayableEntryStartsNothingAndReportsIt) {
    for (const std::string path : {"/empty.pls", "/self.m3u"}) {
        SCOPED_TRACE(path);
        Fixture f;
        f.server.route("/empty.pls", Reply::text("[playlist]\nNumberOfEntries=0\n", "audio/x-scpls"));
        f.server.route("/self.m3u", Reply::text("#EXTM3U\n" + f.server.url("/self.m3u") + "\n", "audio/x-mpegurl"));
        std::vector<std::string> failures;
        f.source->setOnFailure([&](const std::string& error) { failures.push_back(error); });
        f.source->startRaw(f.server.url(path), headers, f.rawHandler());
        ASSERT_TRUE(f.logged("Stream unresolvable - aborting"));
        f.settle();
        EXPECT_EQ(f.server.requests().size(), 1u);
        EXPECT_TRUE(f.hlsStarts.empty());
        EXPECT_EQ(failures, std::vector<std::string>{"Stream unresolvable"});
    }
}

TEST(StreamSource, AResolutionOvertakenByStopOrANewerStartStartsNothing) {
    Fixture f;
    f.server.stall("/slow");
    f.server.route("/stream", Reply::text(longMp3(), "audio/mpeg"));
    f.server.route("/live.m3u8", Reply::text("#EXTM3U\n", "application/vnd.apple.mpegurl"));

    // stop() while the feeder's connection waits for the answer that the resolver reads.
    f.source->startRaw(f.server.url("/slow"), headers, f.rawHandler());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.server.requestsFor("/slow").size() == 1; }));
    f.source->stop();
    f.settle();

    // A newer start while the resolver waits: only the newer one plays.
    f.source->startRaw(f.server.url("/slow"), headers, f.rawHandler());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.server.requestsFor("/slow").size() == 2; }));
    f.source->startRaw(f.server.url("/live.m3u8"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("HLS raw source: " + f.server.url("/live.m3u8")));
    f.settle();

    EXPECT_EQ(f.server.requestsFor("/slow").size(), 2u);  // nobody asked again
    EXPECT_FALSE(f.logs.contains("Direct raw", "StreamPCMSource"));
    ASSERT_EQ(f.hlsStarts.size(), 1u);
    EXPECT_EQ(f.hlsStarts[0].url, f.server.url("/live.m3u8"));
}

TEST(StreamSource, LogsStreamURLsWithoutCredentials) {
    Fixture f;
    f.server.route("/private", Reply::text(longMp3(), "audio/mpeg"));
    const auto url = f.server.url("/private");
    const auto withSecrets = "http://listener:hunter2@" + url.substr(std::string("http://").size()) + "?token=s3cret";
    f.source->startRaw(withSecrets, headers, f.rawHandler());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 0; }));
    f.source->stop();
    for (const auto& line : f.logs.messages()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    EXPECT_TRUE(f.logs.contains("Direct raw (audio/mpeg): " + url, "StreamPCMSource"));
}

TEST(StreamSource, APlainStreamPlaysOnTheConnectionOpenedWhileResolving) {
    Fixture f;
    f.server.route("/stream", Reply::text(longMp3(), "audio/mpeg"));
    f.source->startRaw(f.server.url("/stream"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("Direct raw (audio/mpeg): " + f.server.url("/stream")));
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    f.source->stop();
    // The feeder's own request answered the resolver too: no second one.
    const auto requests = f.server.requestsFor("/stream");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].header("Icy-MetaData").has_value());
}

TEST(StreamSource, AnEarlyConnectionToAPlaylistOrHLSIsDroppedQuietly) {
    Fixture f;
    std::atomic<int> failures{0};
    f.source->directFeeder().setOnStreamEnd([&](std::optional<net::Error> error, bool) { failures += error ? 1 : 0; });
    f.server.route("/stream", Reply::text(longMp3(), "audio/mpeg"));
    f.server.route("/radio", Reply::text("[playlist]\nFile1=" + f.server.url("/stream") + "\n", "audio/x-scpls"));
    f.server.route("/live", Reply::endless(1024, 5ms, "application/vnd.apple.mpegurl"));

    f.source->startRaw(f.server.url("/radio"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("Direct raw (mp3 fallback): " + f.server.url("/stream")));
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    EXPECT_EQ(f.server.requestsFor("/radio").size(), 1u);
    EXPECT_EQ(f.server.requestsFor("/stream").size(), 1u);

    f.source->startRaw(f.server.url("/live"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("HLS raw source: " + f.server.url("/live")));
    f.settle();
    f.source->stop();
    ASSERT_EQ(f.hlsStarts.size(), 1u);
    EXPECT_FALSE(f.source->directFeeder().rejectedAsHLS());
    EXPECT_FALSE(f.logs.contains("Stream is HLS", "StreamFeeder"));
    EXPECT_EQ(failures, 0);
}

TEST(StreamSource, AnEarlyConnectionTurnedAwayIsMadeAgainAfterTheResolution) {
    Fixture f;
    // A server that lets one listener in at a time turns the feeder's request away
    // while it still counts the previous connection.
    const auto audio = longMp3();
    std::atomic<int> feederRequests{0};
    f.server.handle("/limited", [&](const LoopbackHttpServer::RecordedRequest& request) {
        if (request.header("Icy-MetaData") && feederRequests++ == 0) return Reply::status(503, "listener limit");
        return Reply::text(audio, "audio/mpeg");
    });
    f.source->startRaw(f.server.url("/limited"), headers, f.rawHandler());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    f.source->stop();
    EXPECT_EQ(feederRequests, 2);
}

// The server sees one connection to the station's URL per start and per reconnect
// (every reconnect is a new source): the feeder's own response tells a stream from
// a playlist, whose body it then reads for the resolver. The HLS reader here is a
// recorder: the HLS cases count the source's own requests, not the reader's polls.
TEST(StreamSource, EachStartAndReconnectConnectsToTheStationOnce) {
    Fixture f;
    const auto mp3 = longMp3();
    f.server.route("/stream", Reply::text(mp3, "audio/mpeg"));
    f.server.route("/mp3", Reply::text(mp3, "audio/mpeg"));
    f.server.route("/aac", Reply::text(test::repeatedPast(test::testData("engine/sine-2s.aac"),
                                                          DirectStreamFeeder::shortEndLimit),
                                       "audio/aac"));
    f.server.route("/pls", Reply::text("[playlist]\nFile1=" + f.server.url("/stream") + "\n", "audio/x-scpls"));
    f.server.route("/m3u", Reply::text("#EXTM3U\n#EXTINF:-1,Radio\nstream\n", "audio/x-mpegurl"));
    f.server.route("/listen.m3u", Reply::text(f.server.url("/stream") + "\n", "text/plain"));
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg1.ts\n";
    f.server.route("/hls", Reply::text(media, "application/vnd.apple.mpegurl"));
    f.server.route("/live.m3u8", Reply::text(media, "application/vnd.apple.mpegurl"));
    f.server.route("/hls-body", Reply::text(media, "audio/x-mpegurl"));

    struct Case {
        std::string path;
        std::string line;     // what the source logs once it knows
        std::string played;   // the path whose packets play, empty for HLS
    };
    const std::vector<Case> cases = {
        {"/mp3", "Direct raw (audio/mpeg): " + f.server.url("/mp3"), "/mp3"},
        {"/aac", "Direct raw (audio/aac): " + f.server.url("/aac"), "/aac"},
        {"/pls", "Direct raw (mp3 fallback): " + f.server.url("/stream"), "/stream"},
        {"/m3u", "Direct raw (mp3 fallback): " + f.server.url("/stream"), "/stream"},
        {"/listen.m3u", "Direct raw (mp3 fallback): " + f.server.url("/stream"), "/stream"},
        {"/hls", "HLS raw source: " + f.server.url("/hls"), ""},
        {"/live.m3u8", "HLS raw source: " + f.server.url("/live.m3u8"), ""},
        {"/hls-body", "HLS raw source: " + f.server.url("/hls-body"), ""},
    };
    const auto count = [&](const std::string& text) {
        const auto lines = f.logs.messages();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto playedBefore = c.played.empty() ? 0 : f.server.requestsFor(c.played).size();
        for (std::size_t start = 1; start <= 2; ++start) {
            auto source = StreamPCMSource::create(std::make_unique<RecordingHLSReader>(&f.hlsStarts));
            source->continuous = true;
            const int packetsBefore = f.packets;
            const auto linesBefore = count(c.line);
            source->startRaw(f.server.url(c.path), headers, f.rawHandler());
            ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return count(c.line) > linesBefore; }, 5s));
            if (!c.played.empty()) ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > packetsBefore + 100; }));
            f.settle();
            source->stop();
            EXPECT_EQ(f.server.requestsFor(c.path).size(), start);
            if (!c.played.empty() && c.played != c.path) EXPECT_EQ(f.server.requestsFor(c.played).size(), playedBefore + start);
        }
    }
}
