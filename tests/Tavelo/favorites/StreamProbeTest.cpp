/*
 * Checks how a typed stream URL is probed: a request to a loopback server, a verdict drawn from
 * status and headers, and one further step when the answer is a playlist. The fixture runs a probe
 * as a coroutine and pumps the main queue until its result is there, since the answers come from
 * real threads while timeouts follow virtual time. A second fixture runs the same probe through
 * the favorites, where results are stored per stream and a limit on parallel probes applies. The
 * last tests call the parsing helpers directly.
 */
#include "Tavelo/favorites/ManualStationStreamBuilder.h"

#include "Tavelo/favorites/FavoritesViewModel.h"
#include "FavoritesFakes.h"
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/log/Logger.h"
#include "Platform/net/SocketOpenFault.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavelo {
namespace {

using Builder = ManualStationStreamBuilder;
using Reply = test::LoopbackHttpServer::Reply;
using namespace std::chrono_literals;

// The URL and the options are held by value in the frame; the client inside the options is a plain
// pointer and has to outlive the task.
rt::Task runProbe(std::string url, ManualStreamProbeOptions options, std::optional<ManualStreamProbeResult>* out) {
    auto result = co_await Builder::probe(std::move(url), options);
    *out = std::move(result);
}

class StreamProbe : public ::testing::Test {
protected:
    // If the pump gives up first, the expectation fails and the result is empty, so callers check
    // has_value before they read it.
    std::optional<ManualStreamProbeResult> probe(const std::string& url) {
        std::optional<ManualStreamProbeResult> out;
        auto task = runProbe(url, options(), &out);
        EXPECT_TRUE(test::pumpUntil(vt, [&] { return out.has_value(); }));
        return out;
    }
    // Sets nothing but the client, so the probe's other settings, such as its timeout, stay at
    // their defaults.
    ManualStreamProbeOptions options() {
        ManualStreamProbeOptions o;
        o.client = &client;
        return o;
    }

    rt::VirtualTime vt;
    net::HttpClient client;
    test::LoopbackHttpServer server;
};

TEST_F(StreamProbe, ResponseTable) {
    server.route("/live.mp3", Reply::text("x", "audio/mpeg").withHeader("icy-br", "128"));
    server.route("/old", Reply::redirect(server.url("/live.mp3")));
    // A bitrate of 0 says nothing, so the next header is used: 0 is passed over for 96.
    server.route("/ice", Reply::text("x", "audio/aacp").withHeader("icy-br", "0").withHeader("Ice-Bitrate", "96"));
    // Given in bits per second: 128000 has to come out as 128, the same unit as the icy-br values.
    server.route("/cast", Reply::text("x", "audio/ogg").withHeader("x-audiocast-bitrate", "128000"));
    server.route("/first", Reply::text("x", "audio/flac").withHeader("ICY-BR", "128,64"));
    server.route("/gone", Reply::status(404));
    server.route("/broken", Reply::status(500));
    server.route("/moved", Reply::status(301));

    struct Case {
        std::string path;
        bool playable;
        std::optional<std::string> playableStreamURL;
        std::optional<std::string> codec;
        std::optional<std::int64_t> bitrate;
        std::optional<std::string> failure;
    };
    // A redirect is reported as the URL to play, next to the URL that was asked for. Statuses 404
    // and 500 give a failure text, while the bare 301 still counts as playable, without a bitrate.
    const std::vector<Case> cases = {
        {"/live.mp3", true, std::nullopt, "MP3", 128, std::nullopt},
        {"/old", true, server.url("/live.mp3"), "MP3", 128, std::nullopt},
        {"/ice", true, std::nullopt, "AAC", 96, std::nullopt},
        {"/cast", true, std::nullopt, "OGG", 128, std::nullopt},
        {"/first", true, std::nullopt, "FLAC", 128, std::nullopt},
        {"/gone", false, std::nullopt, std::nullopt, std::nullopt, "HTTP 404"},
        {"/broken", false, std::nullopt, std::nullopt, std::nullopt, "HTTP 500"},
        {"/moved", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The spaces and the line break must not reach the result, whose streamURL is compared
        // with the bare URL.
        const auto r = probe("  " + server.url(c.path) + "\n");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->streamURL, server.url(c.path));
        EXPECT_EQ(r->playable, c.playable);
        EXPECT_EQ(r->playableStreamURL, c.playableStreamURL);
        // Rows without a codec leave it open instead of requiring that there is none.
        if (c.codec) {
            EXPECT_EQ(r->codec, c.codec);
        }
        EXPECT_EQ(r->bitrate, c.bitrate);
        EXPECT_EQ(r->failureReason, c.failure);
        // The time is reported for failed answers too, since the server did respond.
        EXPECT_TRUE(r->responseMS.has_value());
    }
    // The first request for this path comes from the first row; the later one arrives through the
    // redirect.
    const auto sent = server.requestsFor("/live.mp3").front();
    EXPECT_EQ(sent.header("Icy-MetaData"), "1");
    EXPECT_EQ(sent.header("Cache-Control"), "no-cache");
    EXPECT_TRUE(sent.header("User-Agent").has_value());
}

// M3U, PLS and HLS master playlists are followed one level to their first entry; an
// HLS media playlist is itself the stream (its entries are segments).
TEST_F(StreamProbe, PlaylistsAreFollowedOneLevel) {
    // The entry is relative and has to be resolved against /dir/, which gives
    // /dir/streams/live.aac.
    server.route("/dir/list.m3u", Reply::text("#EXTM3U\n#EXTINF:-1,Radio\n\nstreams/live.aac\n", "audio/x-mpegurl"));
    server.route("/dir/streams/live.aac", Reply::text("x", "audio/aac").withHeader("icy-br", "64"));
    server.route("/dir/list.pls",
                 Reply::text("[playlist]\nNumberOfEntries=1\nFile1=inner.m3u\nTitle1=x\n", "audio/x-scpls"));
    server.route("/dir/inner.m3u", Reply::text(server.url("/dir/streams/live.aac") + "\n", "audio/x-mpegurl"));
    // Holds comments but no entry, so there is nothing to follow and the playlist's own headers
    // count, here a bitrate of 32.
    server.route("/dir/empty.m3u", Reply::text("#EXTM3U\n# nothing\n", "audio/x-mpegurl").withHeader("icy-br", "32"));
    server.route("/hls/master.m3u8",
                 Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlow/index.m3u8\n", "application/vnd.apple.mpegurl"));
    // The same media playlist is served below under different names and content types. It has to
    // be taken as the stream each time and not be followed to index20.ts.
    const std::string media =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:20\n"
        "#EXTINF:2.000,\nindex20.ts\n#EXTINF:2.000,\nindex21.ts\n";
    server.route("/hls/low/index.m3u8", Reply::text(media, "application/vnd.apple.mpegurl"));
    server.route("/hls/live/index.m3u8", Reply::text(media, "application/vnd.apple.mpegurl").withHeader("icy-br", "48"));
    server.route("/hls/vod.m3u", Reply::text(media + "#EXT-X-ENDLIST\n", "audio/x-mpegurl"));
    server.route("/hls/plain.m3u", Reply::text(media, "text/plain"));
    // A redirect is not a playlist step, but its target is still reported as the URL to play.
    server.route("/hls/old.m3u8", Reply::redirect(server.url("/hls/live/index.m3u8")));

    struct Case {
        std::string path;
        std::optional<std::string> playableStreamURL;
        std::optional<std::string> codec;
        std::optional<std::int64_t> bitrate;
    };
    const std::vector<Case> cases = {
        {"/dir/list.m3u", server.url("/dir/streams/live.aac"), "AAC", 64},
        // The PLS entry is itself a playlist: probed as a plain stream, not followed again.
        {"/dir/list.pls", server.url("/dir/inner.m3u"), "HLS", std::nullopt},
        {"/dir/empty.m3u", std::nullopt, "HLS", 32},
        {"/hls/master.m3u8", server.url("/hls/low/index.m3u8"), "HLS", std::nullopt},
        {"/hls/live/index.m3u8", std::nullopt, "HLS", 48},
        {"/hls/vod.m3u", std::nullopt, "HLS", std::nullopt},
        {"/hls/plain.m3u", std::nullopt, "HLS", std::nullopt},
        {"/hls/old.m3u8", server.url("/hls/live/index.m3u8"), "HLS", 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = probe(server.url(c.path));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->streamURL, server.url(c.path));
        EXPECT_EQ(r->playable, true);
        EXPECT_EQ(r->playableStreamURL, c.playableStreamURL);
        EXPECT_EQ(r->codec, c.codec);
        EXPECT_EQ(r->bitrate, c.bitrate);
        EXPECT_EQ(r->failureReason, std::nullopt);
    }
    // Two playlists lead towards this stream. One request shows that the PLS case stopped at
    // inner.m3u and did not go on to it.
    EXPECT_EQ(server.requestsFor("/dir/streams/live.aac").size(), 1u);
    EXPECT_TRUE(server.requestsFor("/hls/index20.ts").empty());
    EXPECT_TRUE(server.requestsFor("/hls/live/index20.ts").empty());
}

TEST_F(StreamProbe, EndlessStreamIsAnsweredFromItsHead) {
    server.route("/endless", Reply::endless(4096, 10ms, "audio/mpeg"));
    std::optional<ManualStreamProbeResult> out;
    auto task = runProbe(server.url("/endless"), options(), &out);
    // The body never ends, so a probe that read it to the end could not answer within 800 ms.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return out.has_value(); }, 800ms));
    EXPECT_EQ(out->playable, true);
    EXPECT_EQ(out->codec, "MP3");
}

TEST_F(StreamProbe, TimesOutAfterSevenSeconds) {
    server.stall("/stuck");
    std::optional<ManualStreamProbeResult> out;
    auto task = runProbe(server.url("/stuck"), options(), &out);
    // Waits until the server has the request, so the timeout is tested on a connection that is
    // open and silent.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return !server.requestsFor("/stuck").empty(); }));
    // One millisecond short of the limit: 6999 ms give no result, the next one makes it 7000.
    vt.advance(6999ms);
    EXPECT_FALSE(out.has_value());
    vt.advance(1ms);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->playable, false);
    EXPECT_EQ(out->failureReason, "The request timed out.");
    // Exactly 7000 is possible because the duration is measured on the virtual clock.
    EXPECT_EQ(out->responseMS, 7000);
    EXPECT_EQ(out->playableStreamURL, std::nullopt);
}

TEST_F(StreamProbe, RefusesWhatIsNotHttp) {
    server.route("/to-ftp", Reply::redirect("ftp://127.0.0.1/x.mp3"));
    // Six redirects in a ring, the last pointing back to the first. The probe has to end with a
    // verdict instead of going round.
    server.redirectChain({"/r0", "/r1", "/r2", "/r3", "/r4", "/r5"}, server.url("/r0"));

    const auto invalid = probe("   ");
    EXPECT_EQ(invalid->failureReason, "Invalid URL");
    EXPECT_EQ(invalid->playable, false);
    // Unlike a server's error answer, a blank URL gives no response time, as there was nothing to
    // ask.
    EXPECT_EQ(invalid->responseMS, std::nullopt);

    EXPECT_EQ(probe("file:///etc/passwd")->playable, false);
    EXPECT_EQ(probe(server.url("/to-ftp"))->playable, false);
    const auto looping = probe(server.url("/r0"));
    EXPECT_EQ(looping->playable, false);
    EXPECT_EQ(looping->codec, std::nullopt);
}

// The favorites' probe of a saved station, as the editor starts it: a station
// with many URLs is checked a few connections at a time, and every stream gets
// its verdict.
class SavedStationProbe : public StreamProbe {
protected:
    std::shared_ptr<FavoritesViewModel> favoritesProbingWith(ManualStreamProbeOptions o) {
        auto d = test::favoritesOn(local, cloud, nullptr);
        // The options are copied into the callback, so it can be called after this function has
        // returned; the client they point to belongs to the fixture.
        d.probe = [o](std::string url) { return Builder::probe(std::move(url), o); };
        return FavoritesViewModel::create(std::move(d));
    }
    // A manual favorite holding `urls`, as the editor stores it before the probe.
    static Station manualStation(const std::vector<std::string>& urls) {
        Station s;
        s.name = "Many";
        // Needs at least one URL, since front of an empty list is undefined.
        s.streamURL = urls.front();
        std::vector<FavoriteStationStream> streams;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            FavoriteStationStream stream;
            stream.streamURL = urls[i];
            // The rank is the position in the list, and the first stream is both primary and
            // selected.
            stream.streamRank = static_cast<std::int64_t>(i);
            stream.isPrimary = i == 0;
            stream.isSelected = i == 0;
            stream.source = "manual";
            streams.push_back(std::move(stream));
        }
        s.catalogStreams = std::move(streams);
        return s;
    }

    test::MemoryKeyValueStore local;
    foundation::CloudKeyValueStore cloud{std::make_shared<foundation::CloudKeyValueBus>()};
};

TEST_F(SavedStationProbe, ChecksAFewStreamsAtATime) {
    // Each answer takes a while, so the probes that run at once overlap.
    std::vector<std::string> urls;
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/s" + std::to_string(i) + ".mp3";
        server.raw(path, {{{"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 0\r\n\r\n", 40ms}}});
        urls.push_back(server.url(path));
    }
    auto favorites = favoritesProbingWith(options());
    const Station station = manualStation(urls);
    favorites->setFavorites({station});
    favorites->probeManualStreams(station.id, urls, urls.front());
    // checkedAt is set when a stream has its verdict, so the wait ends once no stream is left
    // without one.
    const auto checked = [&] {
        const auto& streams = *favorites->list().front().catalogStreams;
        return std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s.checkedAt.has_value(); });
    };
    ASSERT_TRUE(test::pumpUntil(vt, checked, 20s));
    EXPECT_EQ(server.requests().size(), urls.size());
    // The two bounds belong together: the upper one keeps the limit, the lower one shows that
    // probes do overlap and are not simply run one by one.
    EXPECT_LE(server.peakRawExchanges(), Builder::kProbeConcurrency);
    EXPECT_GE(server.peakRawExchanges(), 2u);
    for (const auto& s : *favorites->list().front().catalogStreams) {
        EXPECT_EQ(s.playable, true) << s.streamURL;
        EXPECT_EQ(s.codec, "MP3") << s.streamURL;
    }
}

// This process out of descriptors: the probe never reached the server and says
// so; the stream is stored without a verdict, not as one that failed.
TEST_F(SavedStationProbe, AProbeThatCouldNotRunLeavesNoVerdict) {
    server.route("/ok.mp3", Reply::text("x", "audio/mpeg"));
    const std::vector<std::string> urls{server.url("/ok.mp3")};
    auto favorites = favoritesProbingWith(options());
    const Station station = manualStation(urls);
    favorites->setFavorites({station});

    // While this object exists, opening a socket fails with EMFILE, the error for a process with
    // too many open files. The optional allows it to be ended in the middle of the test.
    std::optional<net::SocketOpenFault> outOfDescriptors(std::in_place, EMFILE);
    log::MemorySink lines;
    std::optional<ManualStreamProbeResult> direct;
    // The same URL is probed directly and through the favorites, to see both the raw result and
    // what gets stored.
    auto task = runProbe(urls.front(), options(), &direct);
    favorites->probeManualStreams(station.id, urls, urls.front());
    const bool answered = test::pumpUntil(vt, [&] {
        return direct.has_value() && lines.contains("1 of 1 streams could not be checked");
    });
    // Ended before the checks, because the second probe further down has to open a socket.
    outOfDescriptors.reset();
    ASSERT_TRUE(answered);

    EXPECT_TRUE(direct->couldNotRun);
    // No value is different from false: false would claim that the stream was tried and failed.
    EXPECT_EQ(direct->playable, std::nullopt);
    EXPECT_EQ(direct->failureReason, std::nullopt);
    EXPECT_TRUE(server.requests().empty());
    // Gives a late write a further second of virtual time to appear before the stored stream is
    // read.
    vt.advance(1s);
    const auto& stored = favorites->list().front().catalogStreams->front();
    EXPECT_EQ(stored.playable, std::nullopt);
    EXPECT_EQ(stored.failureReason, std::nullopt);
    EXPECT_EQ(stored.checkedAt, std::nullopt);

    // With descriptors to spare again, the same probe gives the verdict.
    favorites->probeManualStreams(station.id, urls, urls.front());
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return favorites->list().front().catalogStreams->front().checkedAt.has_value(); }));
    EXPECT_EQ(favorites->list().front().catalogStreams->front().playable, true);
}

TEST(StreamProbeParts, CodecLabels) {
    struct Case {
        std::optional<std::string> mime;
        std::string url;
        std::optional<std::string> label;
    };
    // The content type comes first and its parameters are ignored: ogg with codecs=opus is OGG,
    // and a playlist type beats the .mp3 ending. With no type or a generic one, the ending of the
    // path decides, regardless of case or query. A type such as audio/mp4 with no ending to help
    // gives no label.
    const std::vector<Case> cases = {
        {"audio/aacp", "http://h/x", "AAC"},
        {"audio/mpeg", "http://h/x", "MP3"},
        {"audio/ogg; codecs=opus", "http://h/x", "OGG"},
        {"application/vnd.apple.mpegurl", "http://h/x", "HLS"},
        {"audio/x-mpegurl", "http://h/x.mp3", "HLS"},
        {std::nullopt, "http://h/a/b.FLAC", "FLAC"},
        {"audio/mp4", "http://h/x", std::nullopt},
        {std::nullopt, "http://h/x.m3u8?x=1", "HLS"},
        {"application/octet-stream", "http://h/x.opus", "OPUS"},
        {std::nullopt, "http://h/x.wav", "WAV"},
    };
    for (const auto& c : cases) EXPECT_EQ(Builder::codecLabel(c.mime, c.url), c.label) << c.url;
}

TEST(StreamProbeParts, BitrateHeaders) {
    struct Case {
        net::HeaderList headers;
        std::optional<std::int64_t> bitrate;
    };
    // Values up to 1000 are taken as they are and larger ones are divided by 1000 without a
    // remainder, so 1001 becomes 1. Just the first number in a header counts: 320 is found in
    // br=320kbps, but 0, 128 gives nothing. A header that yields 0 lets the next one decide.
    const std::vector<Case> cases = {
        {{{"icy-br", "128"}}, 128},
        {{{"icy-br", "1000"}}, 1000},
        {{{"icy-br", "1001"}}, 1},
        {{{"icy-br", "0"}, {"ice-bitrate", "96"}}, 96},
        {{{"icy-br", "0, 128"}}, std::nullopt},
        {{{"Bitrate", "br=320kbps"}}, 320},
        {{{"x-audiocast-bitrate", "abc"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        net::ResponseHead head;
        head.headers = c.headers;
        EXPECT_EQ(Builder::bitrate(head), c.bitrate) << c.headers.front().second;
    }
}

TEST(StreamProbeParts, PlaylistEntries) {
    const std::string base = "http://h/dir/list";
    // Carriage returns, the comment line and the padding go away first; the rest replaces the last
    // part of the base path.
    EXPECT_EQ(Builder::parsePlaylist("#EXTM3U\r\n# c\r\n  a/b.mp3  \r\n", base), "http://h/dir/a/b.mp3");
    EXPECT_EQ(Builder::parsePlaylist("[playlist]\nNumberOfEntries=2\nFile1=https://x/s?y=1\n", base), "https://x/s?y=1");
    // An equals sign inside a URL must not turn the line into a key and a value, as in File1=.
    EXPECT_EQ(Builder::parsePlaylist("http://x/s?a=b\n", base), "http://x/s?a=b");
    // Entries with other schemes are passed over, and with nothing else in the list there is no
    // result.
    EXPECT_EQ(Builder::parsePlaylist("File1=ftp://x/y\nFile2=mailto:a@b\n", base), std::nullopt);
    // The bytes are not valid UTF-8, as in older playlists with another encoding; the entry still
    // has to be found.
    EXPECT_EQ(Builder::parsePlaylist(std::string("\xe9t\xe9.mp3\n"), base).has_value(), true);
    EXPECT_EQ(Builder::parsePlaylist("", base), std::nullopt);
}

TEST(StreamProbeParts, UrlListCleaningAndSelection) {
    // Trimming comes before the comparison, so the padded a and the plain one are a single entry,
    // while A differs by case and stays.
    EXPECT_EQ(Builder::normalizedURLs({" a ", "", "a", "b", "A"}), (std::vector<std::string>{"a", "b", "A"}));
    // The last argument allows a fallback to the first URL when the wanted one is not in the list.
    // Without it, or with an empty list, there is no selection.
    EXPECT_EQ(Builder::selectedURL({"a", "b"}, std::string("  b "), true), "b");
    EXPECT_EQ(Builder::selectedURL({"a", "b"}, std::string("c"), true), "a");
    EXPECT_EQ(Builder::selectedURL({"a", "b"}, std::string("c"), false), std::nullopt);
    EXPECT_EQ(Builder::selectedURL({}, std::nullopt, true), std::nullopt);
}

rt::Async<ManualStreamProbeResult> slowProbe(std::string url) {
    // Later URLs answer sooner.
    const auto delay = std::chrono::seconds(10 - static_cast<int>(url.size()));
    // The URL length sets the delay: a takes 9 s, bb 8 s and ccc 7 s, so they finish in the
    // reverse of the input order.
    co_await rt::sleep(delay);
    ManualStreamProbeResult r;
    r.streamURL = url;
    co_return r;
}

rt::Task runAll(std::vector<std::string> urls, std::vector<std::optional<ManualStreamProbeResult>>* slots, bool* done) {
    // Writes into the caller's vector, which has to stay alive until done is set.
    co_await Builder::probeAll(std::move(urls), slowProbe, *slots);
    *done = true;
}

TEST(StreamProbeParts, ProbeAllKeepsEachResultInItsSlot) {
    rt::VirtualTime vt;
    // One slot per URL, sized before the start; results are written by position and not appended.
    std::vector<std::optional<ManualStreamProbeResult>> slots(3);
    bool done = false;
    auto task = runAll({"a", "bb", "ccc"}, &slots, &done);
    vt.runUntilIdle();
    // By now bb and ccc are through and a is still sleeping. One after the other, the three would
    // need 24 s.
    vt.advance(8s);
    EXPECT_FALSE(done);  // all three run at once: the slowest takes 9 s
    vt.advance(1s);
    ASSERT_TRUE(done);
    EXPECT_EQ(slots[0]->streamURL, "a");
    EXPECT_EQ(slots[1]->streamURL, "bb");
    EXPECT_EQ(slots[2]->streamURL, "ccc");
}

}  // namespace
}  // namespace tavelo
