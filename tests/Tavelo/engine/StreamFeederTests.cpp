/*
 * Runs the direct stream feeder against a real Icecast rig and a scripted loopback server, and
 * checks the packets, PCM, titles and stream ends it raises. A recorder gathers these events from
 * the feeder's threads under one mutex and wakes the test, which waits for a condition and then
 * reads the fields under the same lock. Most scenarios script a server answer, start a feeder,
 * wait for its end and count the requests, because the request count shows whether a connection
 * was retried. The feeder calls the recorder while holding its own lock, which limits what a test
 * may call while it holds the recorder's.
 */
#include "Tavelo/engine/source/DirectStreamFeeder.h"

#include "Platform/log/Logger.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestData.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace tavelo;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

namespace {

// Returns the fixture's contents, not its path, so the result can be used directly as a response
// body.
std::string feederFixture(const std::string& name) { return test::testData("engine/" + name); }

// More than the 64 KiB below which a clean end is retried.
std::string longMp3() { return test::repeatedPast(feederFixture("sine-2s.mp3"), DirectStreamFeeder::shortEndLimit); }

// `audio` with a metadata slot after every `metaInt` bytes; the slot after the
// first run carries `text`, the others are empty.
std::string withIcyMetadata(const std::string& audio, std::size_t metaInt, const std::string& text) {
    std::string out;
    bool first = true;
    for (std::size_t at = 0; at < audio.size(); at += metaInt) {
        out += audio.substr(at, metaInt);
        // A final run shorter than metaInt has no slot after it, since a slot comes only after a
        // full run. A run that ends exactly with the audio still gets one.
        if (at + metaInt > audio.size()) break;
        if (first && !text.empty()) {
            // A slot is one length byte counting 16-byte blocks, then the text padded with zeros.
            // The 40-character title used below gives (40 + 15) / 16 = 3 blocks: a length byte of
            // 3, the text and 8 zeros. One byte can count at most 255 blocks, so the text must fit
            // in 4080 bytes.
            const std::size_t blocks = (text.size() + 15) / 16;
            out.push_back(static_cast<char>(blocks));
            out += text;
            out.append(blocks * 16 - text.size(), '\0');
        } else {
            // A zero length byte alone is an empty slot, meaning that nothing has changed. It must
            // not be raised as a title.
            out.push_back('\0');
        }
        first = false;
    }
    return out;
}

// Everything a feeder raised, from whichever thread raised it.
class Recorder {
public:
    // Installs either the PCM or the raw packet handler and leaves the other null, which selects
    // the feeder's mode. The handlers capture this, so the recorder must outlive whatever the
    // feeder may still raise. Call it before start(), so that no event is missed.
    void attach(DirectStreamFeeder& feeder, bool pcm = false) {
        if (pcm) {
            feeder.setHandlers(nullptr, [this](const audio::PcmBuffer& buffer) {
                std::lock_guard lock(mutex_);
                ++pcmBuffers;
                pcmFormat = buffer.format;
                maxFrames = std::max(maxFrames, buffer.frameLength());
                cv_.notify_all();
            });
        } else {
            feeder.setHandlers([this](const audio::StreamFormat& f, const std::uint8_t*, std::uint32_t bytes,
                                      std::uint32_t count, const audio::PacketDescription*) {
                std::lock_guard lock(mutex_);
                format = f;
                packets += count;
                packetBytes += bytes;
                cv_.notify_all();
            }, nullptr);
        }
        feeder.setOnMetadata([this](std::optional<std::string> artist, std::optional<std::string> title) {
            std::lock_guard lock(mutex_);
            // An absent artist or title is stored as an empty string, so a test can't tell absent
            // from empty here.
            titles.emplace_back(artist.value_or(""), title.value_or(""));
            cv_.notify_all();
        });
        feeder.setOnMetadataRejected([this] {
            std::lock_guard lock(mutex_);
            ++rejected;
        });
        feeder.setOnStreamEnd([this](std::optional<net::Error> error, bool wholeFile) {
            std::lock_guard lock(mutex_);
            // Ends are counted rather than flagged, so that a second one shows up. The error and
            // the whole-file mark are those of the latest end.
            ++ends;
            endError = error;
            endedWholeFile = wholeFile;
            cv_.notify_all();
        });
    }

    // Waits (bounded, real time: the bytes come from another thread) for a condition.
    template <class Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds bound = 10s) {
        // The predicate runs with the mutex held, so it may read the fields but must not lock
        // mutex_ again. After the time limit the result is whatever the predicate says at that
        // moment.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return predicate(*this); });
    }

    // Public because tests lock it themselves before reading fields that feeder threads write.
    std::mutex mutex_;
    std::condition_variable cv_;
    audio::StreamFormat format;
    std::size_t packets = 0;
    std::size_t packetBytes = 0;
    std::size_t pcmBuffers = 0;
    audio::PcmFormat pcmFormat;
    std::size_t maxFrames = 0;
    std::vector<std::pair<std::string, std::string>> titles;
    int rejected = 0;
    int ends = 0;
    std::optional<net::Error> endError;
    bool endedWholeFile = false;
};

}  // namespace

TEST(StreamFeeder, PlaysAnIcecastMountAndReportsItsTitle) {
    test::IcecastRig rig;
    ASSERT_TRUE(rig.started()) << rig.failure();
    ASSERT_TRUE(rig.feedMp3("/live.mp3", 440));
    ASSERT_TRUE(rig.feedAac("/live.aac", 660));
    ASSERT_TRUE(rig.waitForMount("/live.mp3"));
    ASSERT_TRUE(rig.waitForMount("/live.aac"));
    // The title is set before a feeder connects, and only after the mount is up, since there has
    // to be a mount to attach it to.
    ASSERT_TRUE(rig.setStreamTitle("/live.mp3", "Tone Artist - Sine Song"));

    struct Case {
        std::string mount;
        std::string mime;
        std::uint32_t formatId;
    };
    // The AAC case passes no type, so the feeder has to learn the codec from the response.
    for (const auto& c : {Case{"/live.mp3", "audio/mpeg", audio::formatid::mp3},
                          Case{"/live.aac", "", audio::formatid::aac}}) {
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder);
        feeder->setContinuous(true);
        feeder->start(rig.url(c.mount), {{"User-Agent", "Tavelo/test"}}, c.mime);
        // Forty packets are about one second of audio: 40 * 1152 / 44100 for MP3 and 40 * 1024 /
        // 44100 for AAC.
        EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.packets >= 40; })) << c.mount;
        if (c.mount == "/live.mp3") {
            ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return !r.titles.empty(); }));
            std::lock_guard lock(recorder.mutex_);
            // The single title string is split at the dash into artist and title.
            EXPECT_EQ(recorder.titles.front(), std::make_pair(std::string("Tone Artist"), std::string("Sine Song")));
        }
        // Stop comes before the lock: a feeder thread may be inside a recorder handler waiting for
        // this mutex, and stopping with it held could deadlock.
        feeder->stop();
        std::lock_guard lock(recorder.mutex_);
        EXPECT_EQ(recorder.format.formatId, c.formatId) << c.mount;
        EXPECT_EQ(recorder.format.sampleRate, 44100) << c.mount;
        // A live mount does not end by itself, and stop() must not be reported as a stream end.
        EXPECT_EQ(recorder.ends, 0) << c.mount;
    }
}

// A station that switches from MP3 to AAC inside one connection: the packets after
// the switch carry the AAC format, and in PCM mode they decode too.
TEST(StreamFeeder, ACodecChangeInsideTheStreamCarriesTheNewFormat) {
    LoopbackHttpServer server;
    const std::string aac = feederFixture("sine-2s.aac");
    const std::string mp3 = feederFixture("sine-2s.mp3");
    // Past the length below which a clean end is retried: 4 s of MP3, then 10 s of AAC.
    server.route("/change", Reply::paced({mp3, mp3, aac, aac, aac, aac, aac}, 20ms, "audio/mpeg"));
    for (const bool pcm : {false, true}) {
        SCOPED_TRACE(pcm ? "pcm" : "raw");
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        // The recorder's data handlers are replaced just below, but its end handler stays in place
        // and is what the wait relies on.
        recorder.attach(*feeder);
        std::vector<std::uint32_t> formats;
        std::size_t frames = 0;
        if (pcm) {
            feeder->setHandlers(nullptr, [&](const audio::PcmBuffer& buffer) {
                // Uses the recorder's mutex, so the final read in the test is covered by one lock
                // for all handlers.
                std::lock_guard lock(recorder.mutex_);
                frames += buffer.frameLength();
            });
        } else {
            feeder->setHandlers([&](const audio::StreamFormat& f, const std::uint8_t*, std::uint32_t, std::uint32_t,
                                    const audio::PacketDescription*) {
                std::lock_guard lock(recorder.mutex_);
                // Runs of the same codec collapse into one entry, so the expected list is exactly
                // MP3 then AAC. A wrong switch back and forth would add entries and fail the
                // comparison.
                if (formats.empty() || formats.back() != f.formatId) formats.push_back(f.formatId);
            }, nullptr);
        }
        // Both the header and the caller say audio/mpeg for the whole stream, so the change can be
        // seen only in the bytes.
        feeder->start(server.url("/change"), {}, "audio/mpeg");
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; }));
        feeder->stop();
        std::lock_guard lock(recorder.mutex_);
        // Seven blocks of two seconds make 14 s. The bound of 13.5 s is 595350 frames, which
        // leaves half a second for loss and decoder delay but would not hold if the ten seconds of
        // AAC were missing.
        if (pcm) {
            // A few frames around the change may be lost.
            EXPECT_GE(frames, std::size_t(13.5 * 44100));
        } else {
            EXPECT_EQ(formats, (std::vector<std::uint32_t>{audio::formatid::mp3, audio::formatid::aac}));
        }
    }
}

TEST(StreamFeeder, IcyHeadersInTheStatusLineOrInTheBody) {
    LoopbackHttpServer server;
    // The title sits in the first slot, after 1000 bytes of audio, and the later slots are empty.
    // One title at the end therefore shows that the slots were found at the right places.
    const std::string body = withIcyMetadata(longMp3(), 1000, "StreamTitle='Band - Track';StreamUrl='';");
    // A server that answers with an ICY status line: the client reads it as HTTP.
    server.raw("/status", {{{"ICY 200 OK\r\nicy-metaint: 1000\r\ncontent-type: audio/mpeg\r\n\r\n" + body}}});
    // One that sends an HTTP head and then its ICY head inside the body: the feeder
    // reopens the request on the retry path, which strips the inner head.
    server.raw("/inbody", {{{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n"
                             "ICY 200 OK\r\nicy-name: Test\r\nicy-metaint: 1000\r\ncontent-type: audio/mpeg\r\n\r\n" +
                             body}}});
    // The same, with the inner head's first bytes in a block of their own.
    server.raw("/trickle", {{{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\nIC"},
                             {"Y 200 OK\r\nicy-metaint: 1000\r\n\r\n" + body, 50ms}}});
    // The sink has to exist before the feeders start, or their messages would not be captured.
    log::MemorySink logs;
    for (const std::string path : {"/status", "/inbody", "/trickle"}) {
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder);
        // No type is passed, so the codec has to come from the response heads or from the audio.
        feeder->start(server.url(path), {}, "");
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; })) << path;
        std::lock_guard lock(recorder.mutex_);
        EXPECT_FALSE(recorder.endError) << path;
        EXPECT_EQ(recorder.format.formatId, audio::formatid::mp3) << path;
        // Ten seconds at 26 ms are about 383 frames, so 300 leaves some room. Metadata left in the
        // audio would damage frames.
        EXPECT_GT(recorder.packets, 300u) << path;  // 10 s of 26 ms frames
        ASSERT_EQ(recorder.titles.size(), 1u) << path;
        EXPECT_EQ(recorder.titles[0], std::make_pair(std::string("Band"), std::string("Track")));
    }
    // The three ways differ in cost. The status line is handled by the HTTP client in one request,
    // the inner head found in one block costs a second request, and the head split after IC must
    // be recognised once the rest arrives, on the same connection.
    EXPECT_EQ(server.requestsFor("/status").size(), 1u);
    EXPECT_EQ(server.requestsFor("/inbody").size(), 2u);
    EXPECT_EQ(server.requestsFor("/trickle").size(), 1u);
    EXPECT_TRUE(logs.contains("ICY server detected, stripping headers", "StreamFeeder"));
}

TEST(StreamFeeder, RetriesOnlyAShortCleanEndOfABodyWithoutLength) {
    LoopbackHttpServer server;
    const std::string audio = longMp3();
    struct Case {
        std::size_t bytes;
        bool declared;  // Content-Length sent; else an HTTP/1.0 body that ends with the connection
        std::size_t requests;
        bool wholeFile;
    };
    // The undeclared cases mark the edges of the retry rule: 500 and 65536 bytes are retried,
    // 65537 is not, and neither is an empty body, which has nothing to continue. With a declared
    // length no size is retried, and an empty body still does not count as a whole file.
    log::MemorySink logs;
    // A body that arrived whole to its declared length is a file: nothing to retry.
    for (const auto c : {Case{500, false, 2, false}, Case{0, false, 1, false}, Case{65536, false, 2, false},
                         Case{65537, false, 1, false}, Case{500, true, 1, true}, Case{65537, true, 1, true},
                         Case{0, true, 1, false}}) {
        // Each case needs a path of its own because requests are counted by path, and 0, 500 and
        // 65537 bytes occur both with and without a declared length.
        const std::string path = "/short" + std::to_string(c.bytes) + (c.declared ? "-declared" : "");
        if (c.declared) {
            server.route(path, Reply::text(audio.substr(0, c.bytes), "audio/mpeg"));
        } else {
            server.raw(path, {{{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio.substr(0, c.bytes)}}});
        }
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder);
        feeder->start(server.url(path), {{"User-Agent", "Tavelo/test"}}, "audio/mpeg");
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; })) << path;
        std::this_thread::sleep_for(50ms);  // a second, wrong end would show up now
        std::lock_guard lock(recorder.mutex_);
        // The retried connection ends just as short, yet it must not be retried again, and the
        // first short end must not have been raised.
        EXPECT_EQ(recorder.ends, 1) << path;
        EXPECT_FALSE(recorder.endError) << path;
        EXPECT_EQ(recorder.endedWholeFile, c.wholeFile) << path;
        if (c.bytes > 0) EXPECT_GT(recorder.packets, 0u) << path;
        const auto requests = server.requestsFor(path);
        EXPECT_EQ(requests.size(), c.requests) << path;
        // The retry has to send the caller's headers too, not just the first request.
        for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "Tavelo/test");
    }
    EXPECT_TRUE(logs.contains("Short EOF (500B) - retrying with bytes(for:) for HTTP/1.0 compat", "StreamFeeder"));
    EXPECT_TRUE(logs.contains("bytes(for:) stream ended: 500B total", "StreamFeeder"));
}

TEST(StreamFeeder, ARestartedFeederCountsItsConnectionAfresh) {
    LoopbackHttpServer server;
    server.route("/long", Reply::text(longMp3(), "audio/mpeg"));
    // No length: its short end is retried.
    server.raw("/short", {{{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + longMp3().substr(0, 500)}}});
    auto feeder = DirectStreamFeeder::create();
    // The order matters: the long stream passes the retry limit first. If its byte count carried
    // over, the 500 bytes of the second stream would look like the end of a long one and there
    // would be no retry.
    for (const std::string path : {"/long", "/short"}) {
        Recorder recorder;
        recorder.attach(*feeder);
        feeder->start(server.url(path), {}, "audio/mpeg");
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; })) << path;
        // Stops the feeder before this round's recorder goes out of scope, since the feeder lives
        // on and its handlers point into the recorder.
        feeder->stop();
    }
    EXPECT_EQ(server.requestsFor("/short").size(), 2u);  // retried, whatever came before
}

TEST(StreamFeeder, EndsAtOnceOnErrorsAndStopsQuietlyOnHLS) {
    LoopbackHttpServer server;
    server.route("/missing", Reply::status(404, "no such mount"));
    server.route("/page", Reply::text(std::string(64 * 1024, 'x'), "audio/mpeg"));
    // The inner ICY head has no blank line to close it, so the feeder must give up at some size
    // instead of collecting it without bound. That is reported as tooLarge.
    server.raw("/endless-head", {{{"HTTP/1.0 200 OK\r\n\r\nICY 200 OK\r\n" + std::string(40000, 'h')}}, true});
    server.route("/hls-type", Reply::endless(1024, 5ms, "application/vnd.apple.mpegurl"));
    // The server and the caller both call this MPEG audio, so the feeder can recognise HLS only
    // from the text of the body.
    server.route("/hls-body", Reply::text("#EXTM3U\n#EXT-X-VERSION:3\n" + std::string(70000, '#'), "audio/mpeg"));

    struct Case {
        std::string path;
        std::optional<net::ErrorKind> error;  // absent: rejected as HLS, nothing raised
    };
    // The page of x characters ends as a network error although it arrived complete, because no
    // audio was found in it.
    for (const auto& c : {Case{"/missing", net::ErrorKind::http}, Case{"/page", net::ErrorKind::network},
                          Case{"/endless-head", net::ErrorKind::tooLarge}, Case{"/hls-type", std::nullopt},
                          Case{"/hls-body", std::nullopt}}) {
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder);
        feeder->start(server.url(c.path), {}, "audio/mpeg");
        if (c.error) {
            ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; })) << c.path;
            std::lock_guard lock(recorder.mutex_);
            ASSERT_TRUE(recorder.endError) << c.path;
            EXPECT_EQ(recorder.endError->kind, *c.error) << c.path;
            EXPECT_FALSE(feeder->rejectedAsHLS());
        } else {
            // Polls the feeder instead of waiting on the recorder, since a rejection as HLS raises
            // no stream end that could wake it.
            EXPECT_TRUE(test::waitUntil([&] { return feeder->rejectedAsHLS(); }, 5s, 2ms)) << c.path;
            // Leaves time for an end or a packet that should not come, since there is no event to
            // wait for.
            std::this_thread::sleep_for(100ms);
            std::lock_guard lock(recorder.mutex_);
            EXPECT_EQ(recorder.ends, 0) << c.path;
            EXPECT_EQ(recorder.packets, 0u) << c.path;
        }
    }
}

TEST(StreamFeeder, AnEarlyConnectionHoldsItsBytesUntilAdopted) {
    LoopbackHttpServer server;
    const std::string audio = longMp3();
    // Grown by whole copies of the audio until it passes the hold limit, so that the early
    // connection is dropped for its size and not for its content.
    std::string huge;
    while (huge.size() <= DirectStreamFeeder::earlyHoldLimit) huge += audio;
    server.route("/long", Reply::text(audio, "audio/mpeg"));
    server.raw("/short", {{{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio.substr(0, 500)}}});
    server.route("/empty", Reply::text("", "audio/mpeg"));
    server.route("/missing", Reply::status(404, "no such mount"));
    server.route("/hls-type", Reply::endless(1024, 5ms, "application/vnd.apple.mpegurl"));
    server.route("/huge", Reply::text(huge, "audio/mpeg"));
    server.route("/page", Reply::text(std::string(64 * 1024, 'x'), "audio/mpeg"));

    struct Case {
        std::string path;
        bool adopted;
        std::size_t requests;                   // the retry of a short end asks again
        std::optional<net::ErrorKind> error;    // of the one end raised after adoption
        bool ends;
    };
    // An adopted connection that failed before any byte is made once more.
    for (const auto& c : {Case{"/long", true, 1, std::nullopt, true}, Case{"/short", true, 2, std::nullopt, true},
                          Case{"/empty", true, 1, std::nullopt, true}, Case{"/missing", true, 2, net::ErrorKind::http, true},
                          Case{"/page", true, 1, net::ErrorKind::network, true},
                          Case{"/hls-type", false, 1, std::nullopt, false}, Case{"/huge", false, 1, std::nullopt, false}}) {
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder);
        // The connection runs at once, but what it brings is held back, even a failure or an end.
        feeder->startEarly(server.url(c.path), {}, nullptr, 0, nullptr);
        // Every answer here ends (whole, refused or over the limit) while it is held.
        ASSERT_TRUE(test::waitUntil([&] { return feeder->earlyConnectionEnded(); }, 10s, 2ms)) << c.path;
        {
            // Nothing may have reached the handlers yet, including the end that has already
            // happened on the connection.
            std::lock_guard lock(recorder.mutex_);
            EXPECT_EQ(recorder.packets, 0u) << c.path;
            EXPECT_EQ(recorder.ends, 0) << c.path;
        }
        // Adoption releases what was held to the handlers and returns true. It returns false for
        // the HLS answer and for the body over the limit, and in those cases nothing is raised
        // later either.
        EXPECT_EQ(feeder->adoptEarly("audio/mpeg"), c.adopted) << c.path;
        if (c.ends) {
            // For an adopted connection the held end is delivered now, after any retry has run its
            // course.
            ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; })) << c.path;
        } else {
            std::this_thread::sleep_for(50ms);
        }
        feeder->stop();
        // The feeder calls the recorder under its own lock: never the other way round.
        EXPECT_FALSE(feeder->rejectedAsHLS()) << c.path;
        std::lock_guard lock(recorder.mutex_);
        // Exactly one end even where two connections were made: the failure or short end of the
        // first must stay hidden when a second follows.
        EXPECT_EQ(recorder.ends, c.ends ? 1 : 0) << c.path;
        EXPECT_EQ(recorder.endError.has_value(), c.error.has_value()) << c.path;
        if (c.error && recorder.endError) EXPECT_EQ(recorder.endError->kind, *c.error) << c.path;
        if (c.path == "/long") EXPECT_EQ(recorder.packetBytes > 0, true);
        // /short is asked twice because of the short-end retry and /missing because it failed
        // before any audio byte. /page did deliver bytes before failing, so it is not asked again.
        EXPECT_EQ(server.requestsFor(c.path).size(), c.requests) << c.path;
    }

    // Nothing to adopt after a stop or a plain start.
    auto feeder = DirectStreamFeeder::create();
    feeder->startEarly(server.url("/long"), {}, nullptr, 0, nullptr);
    // Stopping throws the held connection away, so the adoption that follows finds nothing. The
    // same feeder can still be started normally afterwards.
    feeder->stop();
    EXPECT_FALSE(feeder->adoptEarly("audio/mpeg"));
    feeder->start(server.url("/long"), {}, "audio/mpeg");
    // A connection made by start() already delivers to the handlers, so there is nothing held to
    // hand over.
    EXPECT_FALSE(feeder->adoptEarly("audio/mpeg"));
    feeder->stop();
}

TEST(StreamFeeder, AsksForMetadataOnlyWhenSomeoneListens) {
    LoopbackHttpServer server;
    server.route("/a", Reply::text(longMp3(), "audio/mpeg"));
    // The order fixes which request is which below: the listening feeder asks first. Waiting for
    // the end in each round keeps the two requests from overlapping.
    for (const bool listening : {true, false}) {
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder);
        // Has to come after attach(), which installs a metadata handler, and before start(), where
        // the request header is decided.
        if (!listening) feeder->setOnMetadata(nullptr);
        feeder->start(server.url("/a"), {}, "audio/mpeg");
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; }));
    }
    const auto requests = server.requestsFor("/a");
    // The body is longer than the retry limit and has a declared length, so no retry adds a third
    // request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Icy-MetaData"), "1");
    // Without a listener the header is still sent, with the value 0, so the server is told
    // outright not to insert metadata.
    EXPECT_EQ(requests[1].header("Icy-MetaData"), "0");
}

TEST(StreamFeeder, SniffsAndDecodesInPcmMode) {
    LoopbackHttpServer server;
    server.route("/aac", Reply::text(feederFixture("sine-2s.aac"), "application/octet-stream"));
    server.route("/mp3", Reply::text(feederFixture("sine-2s.mp3"), "application/octet-stream"));
    for (const std::string path : {"/aac", "/mp3"}) {
        auto feeder = DirectStreamFeeder::create();
        Recorder recorder;
        recorder.attach(*feeder, /*pcm=*/true);
        // Neither the server nor the caller names a codec, so the feeder has to tell AAC from MP3
        // by the bytes before it can decode.
        feeder->start(server.url(path), {}, "application/octet-stream");
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.ends > 0; })) << path;
        std::lock_guard lock(recorder.mutex_);
        EXPECT_FALSE(recorder.endError) << path;
        EXPECT_GT(recorder.pcmBuffers, 0u) << path;
        EXPECT_EQ(recorder.pcmFormat.sampleRate, 44100) << path;
        // The decoded output is mono, like the recognition decoder's.
        EXPECT_EQ(recorder.pcmFormat.channels, 1u) << path;
        // maxFrames is the largest buffer seen, so this one check bounds every buffer that was
        // delivered.
        EXPECT_LE(recorder.maxFrames, DirectStreamFeeder::maxPcmFrames) << path;
    }
}
