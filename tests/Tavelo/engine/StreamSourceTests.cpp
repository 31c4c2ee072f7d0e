/*
 * Runs StreamPCMSource against a loopback HTTP server and checks where each kind of URL ends up:
 * with the HLS reader, with the direct feeder, or nowhere. A start resolves the URL while the
 * feeder already connects to it, so many checks count the requests the server saw. Fixture holds
 * the server, the captured log and the counters that the packet handlers raise. A test starts the
 * source, pumps until a log line or enough packets arrive, and lets things settle before it claims
 * that nothing more happened.
 */
#include "Tavelo/engine/source/StreamPCMSource.h"

#include "Tavelo/engine/source/PlaylistResolver.h"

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

// The length to pass is the feeder's own short-end limit, taken from its constant so that the body
// follows when the limit changes.
std::string sourceMp3() {
    return test::repeatedPast(test::testData("engine/sine-2s.mp3"), DirectStreamFeeder::shortEndLimit);
}

// Stands in for the HLS reader and notes what it was started with. It drops the handlers, so a
// test that uses it sees no packets from HLS, and the log line and the noted starts are the
// evidence.
class RecordingHLSReader : public HLSStreamReader {
public:
    struct Start {
        std::string mode;
        std::string url;
        net::HeaderList headers;
        std::string playlist;
    };
    explicit RecordingHLSReader(std::vector<Start>* starts) : starts_(starts) {}
    void startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler,
                  std::string playlist) override {
        starts_->push_back({"raw", url, headers, std::move(playlist)});
    }
    void start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler,
               std::string playlist) override {
        starts_->push_back({"pcm", url, headers, std::move(playlist)});
    }
    void stop() override {}
    void setOnFailure(FailureHandler) override {}

private:
    // Not owned. The reader moves into the source, so the vector must outlive that source for as
    // long as it can start the reader.
    std::vector<Start>* starts_;
};

// hlsStarts is declared before source because the reader inside the source keeps a pointer to it,
// and members are destroyed in reverse order.
struct Fixture {
    rt::VirtualTime vt;
    LoopbackHttpServer server;
    log::MemorySink logs;
    std::vector<RecordingHLSReader::Start> hlsStarts;
    std::shared_ptr<StreamPCMSource> source =
        StreamPCMSource::create(std::make_unique<RecordingHLSReader>(&hlsStarts));
    // Atomic, so that a handler may count on a thread other than the one where the test waits. The
    // counts are never reset, and tests that play several streams compare with an earlier reading.
    std::atomic<int> packets{0};
    std::atomic<int> pcmBuffers{0};

    // Adds the packets in a call, not the calls, so "more than 100" means packets however they are
    // grouped. The handler captures this and must not run after the fixture is gone.
    RawPacketHandler rawHandler() {
        return [this](const audio::StreamFormat&, const std::uint8_t*, std::uint32_t, std::uint32_t count,
                      const audio::PacketDescription*) { packets += static_cast<int>(count); };
    }
    PcmBufferHandler pcmHandler() {
        return [this](const audio::PcmBuffer&) { ++pcmBuffers; };
    }
    // Waits up to five seconds for the text and returns false if it doesn't come. The log is not
    // cleared, so a text that was logged before succeeds at once; waiting for a repeat needs a
    // count of lines instead.
    bool logged(const std::string& text) {
        return test::pumpUntil(vt, [&] { return logs.contains(text, "StreamPCMSource"); }, 5s);
    }
    // Lets in-flight work settle, to see that nothing more happens.
    void settle() {
        // Measured on the real clock, because the server's connections are real and don't follow
        // virtual time. The result of the pump is ignored: the elapsed time is the condition
        // itself.
        const auto until = std::chrono::steady_clock::now() + 150ms;
        test::pumpUntil(vt, [&] { return std::chrono::steady_clock::now() > until; });
    }
};

const net::HeaderList headers = {{"User-Agent", "Tavelo/test"}, {"Cache-Control", "no-cache"}};

}  // namespace

// The same source is started twice without a stop() between, first raw and then PCM, and the
// second start must reach the reader in its own mode. Both must hand over the caller's headers
// unchanged.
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
        EXPECT_EQ(start.playlist, "#EXTM3U\n");  // read once, by the source
    }
    f.settle();
    // Only the resolver asked: the direct feeder stayed stopped.
    EXPECT_EQ(f.server.requestsFor("/live/index.m3u8").size(), 2u);
}

TEST(StreamSource, DirectStreamsFromAPlaylistPlayAsMp3Fallback) {
    Fixture f;
    f.server.route("/stream", Reply::text(sourceMp3(), "audio/mpeg"));
    f.server.route("/station.pls", Reply::text("[playlist]\nFile1=" + f.server.url("/stream") + "\n", "audio/x-scpls"));
    // Set before the start, and checked on the feeder afterwards to show that the source passes it
    // on.
    f.source->continuous = true;
    f.source->startRaw(f.server.url("/station.pls"), headers, f.rawHandler());
    // The entry found in the playlist is logged as the mp3 fallback although the server would
    // answer audio/mpeg, whereas the same URL started directly below is logged with its type.
    ASSERT_TRUE(f.logged("Direct raw (mp3 fallback): " + f.server.url("/stream")));
    EXPECT_TRUE(f.source->directFeeder().continuous());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    f.source->stop();
    const auto requests = f.server.requestsFor("/stream");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Tavelo/test");
    // A client asks for titles inside the audio by sending 1 in this header, so 0 asks for the
    // plain stream. The list was copied before the second source starts, and its request to the
    // same path isn't in it.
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
    // A new fixture for each path keeps the log, the failures and the request count of one case
    // out of the other.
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
        // One request in all: the playlist that names itself is not fetched a second time, and no
        // feeder connects after the failed resolution.
        EXPECT_EQ(f.server.requests().size(), 1u);
        EXPECT_TRUE(f.hlsStarts.empty());
        // Compares the whole list, so a second report of the same failure would fail the test too.
        EXPECT_EQ(failures, std::vector<std::string>{"Stream unresolvable"});
    }
}

TEST(StreamSource, AResolutionOvertakenByStopOrANewerStartStartsNothing) {
    Fixture f;
    f.server.stall("/slow");
    f.server.route("/stream", Reply::text(sourceMp3(), "audio/mpeg"));
    f.server.route("/live.m3u8", Reply::text("#EXTM3U\n", "application/vnd.apple.mpegurl"));

    // stop() while the feeder's connection waits for the answer that the resolver reads.
    f.source->startRaw(f.server.url("/slow"), headers, f.rawHandler());
    // Waits until the server has the request, so that stop() interrupts a resolution in progress
    // and not one that has yet to begin.
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.server.requestsFor("/slow").size() == 1; }));
    f.source->stop();
    f.settle();

    // A newer start while the resolver waits: only the newer one plays.
    f.source->startRaw(f.server.url("/slow"), headers, f.rawHandler());
    // The count includes the request of the start that was stopped above, so two means that this
    // start has reached the server.
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.server.requestsFor("/slow").size() == 2; }));
    f.source->startRaw(f.server.url("/live.m3u8"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("HLS raw source: " + f.server.url("/live.m3u8")));
    f.settle();

    // Still one request for each of the two starts: neither the stop nor the newer start led to
    // another connection to the stalled path.
    EXPECT_EQ(f.server.requestsFor("/slow").size(), 2u);  // nobody asked again
    // Searched without a type or URL, so that a direct start of either overtaken resolution would
    // be found, the mp3 fallback included.
    EXPECT_FALSE(f.logs.contains("Direct raw", "StreamPCMSource"));
    ASSERT_EQ(f.hlsStarts.size(), 1u);
    EXPECT_EQ(f.hlsStarts[0].url, f.server.url("/live.m3u8"));
}

TEST(StreamSource, LogsStreamURLsWithoutCredentials) {
    Fixture f;
    f.server.route("/private", Reply::text(sourceMp3(), "audio/mpeg"));
    const auto url = f.server.url("/private");
    const auto withSecrets = "http://listener:hunter2@" + url.substr(std::string("http://").size()) + "?token=s3cret";
    f.source->startRaw(withSecrets, headers, f.rawHandler());
    // Waits for audio so that the lines written while resolving, connecting and starting to play
    // are in the log before it is searched.
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 0; }));
    f.source->stop();
    // Looks at the lines of every component that logs here, not only at those of the source.
    for (const auto& line : f.logs.messages()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    // The logged URL must still be recognisable: the user part and the query are gone, the host
    // and path remain.
    EXPECT_TRUE(f.logs.contains("Direct raw (audio/mpeg): " + url, "StreamPCMSource"));
}

TEST(StreamSource, APlainStreamPlaysOnTheConnectionOpenedWhileResolving) {
    Fixture f;
    f.server.route("/stream", Reply::text(sourceMp3(), "audio/mpeg"));
    f.source->startRaw(f.server.url("/stream"), headers, f.rawHandler());
    ASSERT_TRUE(f.logged("Direct raw (audio/mpeg): " + f.server.url("/stream")));
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    f.source->stop();
    // The feeder's own request answered the resolver too: no second one.
    const auto requests = f.server.requestsFor("/stream");
    ASSERT_EQ(requests.size(), 1u);
    // In these tests the header marks a request made by the feeder, so the single request is the
    // feeder's and not one of the resolver's own.
    EXPECT_TRUE(requests[0].header("Icy-MetaData").has_value());
}

TEST(StreamSource, AnEarlyConnectionToAPlaylistOrHLSIsDroppedQuietly) {
    Fixture f;
    std::atomic<int> failures{0};
    // Counts only ends that carry an error. Dropping the early connection must not look like a
    // broken stream to whoever listens here.
    f.source->directFeeder().setOnStreamEnd([&](std::optional<net::Error> error, bool) { failures += error ? 1 : 0; });
    f.server.route("/stream", Reply::text(sourceMp3(), "audio/mpeg"));
    f.server.route("/radio", Reply::text("[playlist]\nFile1=" + f.server.url("/stream") + "\n", "audio/x-scpls"));
    // This body never ends, so the source has to decide without reading it to the end, and a
    // connection left open would go on receiving data.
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
    // The feeder can turn HLS away by itself, with this flag and its own log line. Neither may
    // appear, because the source has already dropped the connection for the HLS reader.
    EXPECT_FALSE(f.source->directFeeder().rejectedAsHLS());
    EXPECT_FALSE(f.logs.contains("Stream is HLS", "StreamFeeder"));
    EXPECT_EQ(failures, 0);
}

TEST(StreamSource, AnEarlyConnectionTurnedAwayIsMadeAgainAfterTheResolution) {
    Fixture f;
    // A server that lets one listener in at a time turns the feeder's request away
    // while it still counts the previous connection.
    const auto audio = sourceMp3();
    std::atomic<int> feederRequests{0};
    f.server.handle("/limited", [&](const LoopbackHttpServer::RecordedRequest& request) {
        // The header is tested first, so requests without it are neither counted nor refused. The
        // first request with it gets 503 and later ones get the audio.
        if (request.header("Icy-MetaData") && feederRequests++ == 0) return Reply::status(503, "listener limit");
        return Reply::text(audio, "audio/mpeg");
    });
    f.source->startRaw(f.server.url("/limited"), headers, f.rawHandler());
    ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > 100; }));
    f.source->stop();
    // One request that was refused and one made after the resolution, with no further retries.
    EXPECT_EQ(feederRequests, 2);
}

// The server sees one connection to the station's URL per start and per reconnect
// (every reconnect is a new source): the feeder's own response tells a stream from
// a playlist, whose body it then reads for the resolver, and an HLS loader's first
// poll reads the playlist that the source already has. What the station's URL leads
// to (a playlist's stream, an HLS variant and its segments) is asked for once too.
TEST(StreamSource, EachStartAndReconnectConnectsToTheStationOnce) {
    Fixture f;
    const auto mp3 = sourceMp3();
    f.server.route("/stream", Reply::text(mp3, "audio/mpeg"));
    f.server.route("/mp3", Reply::text(mp3, "audio/mpeg"));
    f.server.route("/aac", Reply::text(test::repeatedPast(test::testData("engine/sine-2s.aac"),
                                                          DirectStreamFeeder::shortEndLimit),
                                       "audio/aac"));
    f.server.route("/pls", Reply::text("[playlist]\nFile1=" + f.server.url("/stream") + "\n", "audio/x-scpls"));
    f.server.route("/m3u", Reply::text("#EXTM3U\n#EXTINF:-1,Radio\nstream\n", "audio/x-mpegurl"));
    f.server.route("/listen.m3u", Reply::text(f.server.url("/stream") + "\n", "text/plain"));
    const auto segment = Reply::text(test::testData("hls/sine-2s.ts"), "video/mp2t");
    f.server.route("/seg1.ts", segment);
    f.server.route("/live/seg1.ts", segment);
    // Without an end tag the playlist describes a live stream, and its one segment has a relative
    // name. That name leads to /seg1.ts or /live/seg1.ts depending on the URL the playlist came
    // from, which shows which base was used.
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg1.ts\n";
    f.server.route("/hls", Reply::text(media, "application/vnd.apple.mpegurl"));
    f.server.route("/live.m3u8", Reply::text(media, "application/vnd.apple.mpegurl"));
    // The content type is the same as that of the plain /m3u playlist above, so only the tags in
    // the body show that this is HLS.
    f.server.route("/hls-body", Reply::text(media, "audio/x-mpegurl"));
    // Segments are named relative to the playlist's URL after its redirects.
    f.server.route("/live/index.m3u8", Reply::text(media, "application/vnd.apple.mpegurl"));
    f.server.redirectChain({"/moved"}, f.server.url("/live/index.m3u8"));
    f.server.route("/master.m3u8", Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlive/index.m3u8\n",
                                               "application/vnd.apple.mpegurl"));

    struct Case {
        std::string path;
        std::string line;               // what the source logs once it knows
        std::vector<std::string> next;  // what the station's URL leads to, each asked once too
    };
    const std::vector<Case> cases = {
        {"/mp3", "Direct raw (audio/mpeg): " + f.server.url("/mp3"), {}},
        {"/aac", "Direct raw (audio/aac): " + f.server.url("/aac"), {}},
        {"/pls", "Direct raw (mp3 fallback): " + f.server.url("/stream"), {"/stream"}},
        {"/m3u", "Direct raw (mp3 fallback): " + f.server.url("/stream"), {"/stream"}},
        {"/listen.m3u", "Direct raw (mp3 fallback): " + f.server.url("/stream"), {"/stream"}},
        {"/hls", "HLS raw source: " + f.server.url("/hls"), {"/seg1.ts"}},
        {"/live.m3u8", "HLS raw source: " + f.server.url("/live.m3u8"), {"/seg1.ts"}},
        {"/hls-body", "HLS raw source: " + f.server.url("/hls-body"), {"/seg1.ts"}},
        {"/moved", "HLS raw source: " + f.server.url("/live/index.m3u8"), {"/live/index.m3u8", "/live/seg1.ts"}},
        // The master's variant is another URL: one request each.
        {"/master.m3u8", "HLS raw source: " + f.server.url("/master.m3u8"), {"/live/index.m3u8", "/live/seg1.ts"}},
    };
    // Counts matching lines because each case logs the same line on both of its starts, and a
    // plain search would be satisfied by the first.
    const auto count = [&](const std::string& text) {
        const auto lines = f.logs.messages();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Several cases lead to the same paths, so the counts are taken before each case. When
        // /m3u begins, /stream already has two requests from /pls, and the expected totals are 3
        // and then 4.
        std::vector<std::size_t> nextBefore;
        for (const auto& path : c.next) nextBefore.push_back(f.server.requestsFor(path).size());
        const auto before = f.server.requestsFor(c.path).size();
        // The second round plays the part of a reconnect, with a new source. The round number is
        // also the number of requests expected beyond the earlier count.
        for (std::size_t start = 1; start <= 2; ++start) {
            // Created without a recording reader, so HLS is really loaded and its packets reach
            // the handler.
            auto source = StreamPCMSource::create();
            source->continuous = true;
            const int packetsBefore = f.packets;
            const auto linesBefore = count(c.line);
            source->startRaw(f.server.url(c.path), headers, f.rawHandler());
            ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return count(c.line) > linesBefore; }, 5s));
            ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > packetsBefore + 50; }));
            // Settles while the source still runs, so that a surplus connection made after the
            // first packets is counted as well.
            f.settle();
            source->stop();
            EXPECT_EQ(f.server.requestsFor(c.path).size(), before + start);
            for (std::size_t i = 0; i < c.next.size(); ++i) {
                EXPECT_EQ(f.server.requestsFor(c.next[i]).size(), nextBefore[i] + start) << c.next[i];
            }
        }
    }
}


// A live window longer than the source reads, or a playlist whose connection broke,
// could lack the newest segments: the loader asks for it whole and plays from its end.
TEST(StreamSource, AnHLSPlaylistReadOnlyInPartIsAskedForAgain) {
    Fixture f;
    std::string window = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 400; ++i) window += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
    // The case means something only while the window is longer than the source reads. It is 9122
    // bytes now: 32 for the two header lines and 9090 for the 400 entries. If the limit grows past
    // that, this stops the test, and more entries are needed.
    ASSERT_GT(window.size(), PlaylistResolver::bodyLimit);
    const auto segment = Reply::text(test::testData("hls/sine-2s.ts"), "video/mp2t");
    const std::vector<std::string> newest = {"/seg397.ts", "/seg398.ts", "/seg399.ts"};
    // Only the last three segments exist on the server, so a loader that started from an older
    // part of the window would find nothing to play.
    for (const auto& path : newest) f.server.route(path, segment);
    f.server.route("/long", Reply::text(window, "application/vnd.apple.mpegurl"));
    f.server.route("/long.m3u8", Reply::text(window, "application/vnd.apple.mpegurl"));
    // The first answer breaks off; the loader's own request is whole.
    std::atomic<int> asked{0};
    f.server.handle("/broken", [&](const LoopbackHttpServer::RecordedRequest&) {
        // Only the first request gets the broken answer. Its 2000 bytes list seg0 to seg88 in full
        // and break off within the name of seg89, far from the newest segments.
        if (asked++ > 0) return Reply::text(window, "application/vnd.apple.mpegurl");
        auto cut = Reply::truncated(window.size(), window.substr(0, 2000));
        // Set by hand so that the broken answer, like the whole one, is recognised as HLS by its
        // type.
        cut.contentType = "application/vnd.apple.mpegurl";
        return cut;
    });
    // Counts requests for segments by path, including those the server has no route for, so an
    // attempt to load an old segment is noticed.
    const auto segmentRequests = [&] {
        const auto requests = f.server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path.starts_with("/seg"); });
    };
    for (const std::string path : {"/long", "/long.m3u8", "/broken"}) {
        SCOPED_TRACE(path);
        const auto segmentsBefore = segmentRequests();
        std::vector<std::size_t> newestBefore;
        for (const auto& p : newest) newestBefore.push_back(f.server.requestsFor(p).size());
        auto source = StreamPCMSource::create();
        const int packetsBefore = f.packets;
        source->startRaw(f.server.url(path), headers, f.rawHandler());
        ASSERT_TRUE(test::pumpUntil(f.vt, [&] { return f.packets > packetsBefore + 150; }));
        f.settle();
        source->stop();
        // One request by the source, whose partial copy is not used, and one by the loader for the
        // whole playlist. No earlier count is needed, since each path is started once.
        EXPECT_EQ(f.server.requestsFor(path).size(), 2u);
        // The last three segments of the whole window, and no other.
        EXPECT_EQ(segmentRequests() - segmentsBefore, 3);
        // The total of three above would also fit one segment asked for three times; this makes
        // sure that each of the newest was asked for once.
        for (std::size_t i = 0; i < newest.size(); ++i) {
            EXPECT_EQ(f.server.requestsFor(newest[i]).size(), newestBefore[i] + 1) << newest[i];
        }
    }
}
