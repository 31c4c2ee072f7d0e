/*
 * Checks how a station address becomes something playable, first by parsing playlist text alone,
 * then by resolving URLs against a loopback HTTP server. The parser tests are tables of text and
 * expected entry. The resolver tests register routes, run the resolving coroutine to its end on
 * virtual time through a small blocking helper, and compare the outcome. A route has to exist
 * before the request that asks for it, and the outcome object has to stay alive while the
 * coroutine may still write to it.
 */
#include "Tavelo/engine/source/PlaylistResolver.h"
#include "Platform/net/PlaylistParser.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

using namespace tavelo;
using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;
using Resolved = PlaylistResolver::Resolved;

namespace {

// A separate done flag is needed because an empty value is itself an answer: a playlist without a
// usable entry resolves to nullopt.
struct Outcome {
    bool done = false;
    std::optional<Resolved> value;
};

// The url and headers are taken by value so that the coroutine frame owns them across the
// suspension. done is set last, so a poll that sees it also finds the value.
rt::Task resolveInto(std::string url, net::HeaderList headers, Outcome* out) {
    out->value = co_await PlaylistResolver::resolve(std::move(url), std::move(headers));
    out->done = true;
}

// Turns the coroutine into a blocking call: it starts resolveInto, then pumps the main queue and
// virtual time until done is set. The outcome lives on this stack frame.
std::optional<Resolved> resolveNow(rt::VirtualTime& vt, const std::string& url, net::HeaderList headers = {}) {
    Outcome outcome;
    resolveInto(url, std::move(headers), &outcome);
    EXPECT_TRUE(test::pumpUntil(vt, [&] { return outcome.done; }));
    return outcome.value;
}

}  // namespace

TEST(PlaylistEntries, PLS) {
    const std::string base = "http://radio.example/lists/station.pls";
    struct Case {
        std::string text;
        std::optional<std::string> entry;
    };
    // Relative entries replace the last path segment of the base, so stream/live.mp3 lands under
    // /lists/. In the U+2028 case the literal is split before file2 because f is a hex digit and
    // would otherwise be read as part of the \xa8 escape.
    const std::vector<Case> cases = {
        {"[playlist]\nNumberOfEntries=2\nFile1=http://s1.example:8000/live\nTitle1=One\nFile2=http://s2.example/x\n",
         "http://s1.example:8000/live"},
        // Keys are compared lowercased; the value is trimmed; CR LF, CR and U+2028 break lines.
        {"[playlist]\r\nFILE1=  http://s1.example/a \r\n", "http://s1.example/a"},
        {"[playlist]\rfile1=http://s1.example/b\xe2\x80\xa8" "file2=http://s2.example/c", "http://s1.example/b"},
        {"File1=stream/live.mp3", "http://radio.example/lists/stream/live.mp3"},
        // The first file entry decides, even when it is unusable.
        {"[playlist]\nFile1=http://exa mple\nFile2=http://s2.example/ok\n", std::nullopt},
        // Only http and https are played.
        {"File1=file:///etc/passwd\n", std::nullopt},
        {"[playlist]\nNumberOfEntries=0\nVersion=2\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(net::PlaylistParser::firstPLSEntry(c.text, base), c.entry) << c.text;
}

TEST(PlaylistEntries, M3U) {
    const std::string base = "https://radio.example/lists/station.m3u";
    struct Case {
        std::string text;
        std::optional<std::string> entry;
    };
    // The first line that is neither blank nor a comment decides. A relative name resolves beside
    // the playlist, a leading slash replaces the whole path, and an ftp entry gives nullopt
    // although a playable http line follows it.
    const std::vector<Case> cases = {
        {"#EXTM3U\n#EXTINF:-1,Station\nhttp://s1.example/live\nhttp://s2.example/other\n", "http://s1.example/live"},
        {"\n\n   \t\n#comment\n  live.aac  \n", "https://radio.example/lists/live.aac"},
        {"/root/path.mp3\r\n", "https://radio.example/root/path.mp3"},
        {"#EXTM3U\n#EXTINF:-1,Only comments\n", std::nullopt},
        {"", std::nullopt},
        {"ftp://files.example/a.mp3\nhttp://s2.example/b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(net::PlaylistParser::firstM3UEntry(c.text, base), c.entry) << c.text;
}

TEST(PlaylistResolver, ClassifiesByHeaderExtensionAndBody) {
    rt::VirtualTime vt;
    LoopbackHttpServer server;
    const std::string streamURL = "http://stream.example:8000/live";

    // These two need one signal each: /hls has no extension and is known by its content type,
    // while /index.m3u8 is served as text/plain with a body that is no playlist and is known by
    // its extension.
    server.route("/hls", Reply::text("#EXTM3U\n", "application/vnd.apple.mpegurl"));
    server.route("/index.m3u8", Reply::text("not even a playlist", "text/plain"));
    // The type is sent in capitals and expected back in lower case, so callers can compare the
    // mime directly.
    server.route("/audio", Reply::text(std::string(20000, 'x'), "AUDIO/MPEG"));
    // The header says M3U but the name and the text say PLS. Read as M3U, the first line without a
    // # would be [playlist], not the stream address.
    server.route("/list.pls", Reply::text("[playlist]\nNumberOfEntries=2\nFile1=" + streamURL + "\nFile2=http://b/\n",
                                          "audio/x-mpegurl"));
    server.route("/scpls", Reply::text("[playlist]\nFile1=" + streamURL + "\n", "audio/x-scpls"));
    server.route("/dir/list.m3u", Reply::text("#EXTM3U\nrelative.mp3\n", "audio/x-mpegurl"));
    // An #EXT-X- tag turns a plain M3U into an HLS playlist, so the answer is the playlist's own
    // URL and not its first entry, low.m3u8.
    server.route("/master.m3u", Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", "audio/mpegurl"));
    server.route("/empty.m3u", Reply::text("", "audio/mpegurl"));
    server.route("/comments.m3u", Reply::text("#EXTM3U\n#EXTINF:-1,x\n", "audio/mpegurl"));
    server.route("/final/list.m3u", Reply::text("next.mp3\n", "audio/mpegurl"));
    // Relative entries resolve against the address after the redirect: next.mp3 becomes
    // /final/next.mp3, not /next.mp3.
    server.redirectChain({"/moved"}, server.url("/final/list.m3u"));
    // Playlists longer than the limit whose cut splits a two-, three- or four-byte
    // character stay playlists; a body broken before the cut is not one.
    const std::string head = "http://x/live\n#";
    // Gives six routes named by character length and bytes kept: long21, long31, long32, long41,
    // long42 and long43.
    for (const std::string character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5"}) {
        for (std::size_t inside = 1; inside < character.size(); ++inside) {
            const std::string body = head + std::string(PlaylistResolver::bodyLimit - head.size() - inside, 'c') +
                                     character + "more\nhttp://y/\n";
            server.route("/long" + std::to_string(character.size()) + std::to_string(inside) + ".m3u",
                         Reply::text(body, "audio/mpegurl"));
        }
    }
    // A lone \xe9 followed by a line break is not valid UTF-8 and lies well before the limit, so
    // the body does not count as a playlist and the URL itself is returned as direct.
    server.route("/latin1.m3u", Reply::text("#EXTINF:-1,Caf\xe9\nhttp://x/live\n", "audio/mpegurl"));
    server.route("/error.mp3", Reply::status(404, "gone").withHeader("X-Note", "404"));
    // HLS playlists read in part: a window past the limit, a connection that broke.
    server.route("/window.m3u8", Reply::text("#EXTM3U\n" + std::string(PlaylistResolver::bodyLimit, '#') + "\n",
                                             "application/vnd.apple.mpegurl"));
    auto cut = Reply::truncated(900, "#EXTM3U\n#EXTINF:2,\na.ts\n");
    cut.contentType = "application/vnd.apple.mpegurl";
    server.route("/cut", cut);

    struct Case {
        std::string path;
        std::optional<Resolved> expected;
    };
    // An entry taken out of a playlist has an empty mime, because the content type that was
    // received belongs to the playlist and not to the stream.
    const std::vector<Case> cases = {
        // An HLS playlist read whole comes with its text, for the loader's first poll.
        {"/hls", Resolved::hls(server.url("/hls"), "#EXTM3U\n")},
        {"/index.m3u8", Resolved::hls(server.url("/index.m3u8"), "not even a playlist")},
        {"/audio", Resolved::direct(server.url("/audio"), "audio/mpeg")},
        {"/list.pls", Resolved::direct(streamURL, "")},
        {"/scpls", Resolved::direct(streamURL, "")},
        {"/dir/list.m3u", Resolved::direct(server.url("/dir/relative.mp3"), "")},
        {"/window.m3u8", Resolved::hls(server.url("/window.m3u8"))},
        {"/cut", Resolved::hls(server.url("/cut"))},
        {"/master.m3u", Resolved::hls(server.url("/master.m3u"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n")},
        {"/empty.m3u", std::nullopt},
        {"/comments.m3u", std::nullopt},
        {"/moved", Resolved::direct(server.url("/final/next.mp3"), "")},
        {"/long21.m3u", Resolved::direct("http://x/live", "")},
        {"/long31.m3u", Resolved::direct("http://x/live", "")},
        {"/long32.m3u", Resolved::direct("http://x/live", "")},
        {"/long41.m3u", Resolved::direct("http://x/live", "")},
        {"/long42.m3u", Resolved::direct("http://x/live", "")},
        {"/long43.m3u", Resolved::direct("http://x/live", "")},
        {"/latin1.m3u", Resolved::direct(server.url("/latin1.m3u"), "audio/mpegurl")},
        // An error status is classified like any other response.
        {"/error.mp3", Resolved::direct(server.url("/error.mp3"), "text/plain")},
    };
    for (const auto& c : cases) {
        const auto got = resolveNow(vt, server.url(c.path));
        // Presence is compared first and the fields only when both sides have a value, so an
        // unexpected nullopt is reported without being dereferenced. Separate checks show which
        // field differs.
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.path;
        if (got && c.expected) {
            EXPECT_EQ(got->kind, c.expected->kind) << c.path;
            EXPECT_EQ(got->url, c.expected->url) << c.path;
            EXPECT_EQ(got->mime, c.expected->mime) << c.path;
            EXPECT_EQ(got->playlist, c.expected->playlist) << c.path;
        }
    }
}

TEST(PlaylistResolver, SendsTheCallersHeadersAndReadsNoAudio) {
    rt::VirtualTime vt;
    LoopbackHttpServer server;
    // This body never ends, so the resolver can finish only if it answers from the response head.
    server.route("/live", Reply::endless(1024, std::chrono::milliseconds(5), "audio/mpeg"));
    const auto got = resolveNow(vt, server.url("/live"), {{"User-Agent", "Tavelo/1.0"}, {"Cache-Control", "no-cache"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Resolved::direct(server.url("/live"), "audio/mpeg"));
    const auto requests = server.requestsFor("/live");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Tavelo/1.0");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    // The resolver must not ask for inline metadata on its own: the caller did not pass this
    // header.
    EXPECT_FALSE(requests[0].header("Icy-MetaData"));
}

TEST(PlaylistResolver, AFailedRequestPlaysTheCallersURL) {
    rt::VirtualTime vt;
    int closedPort;
    {
        // The inner scope destroys the server before the request is made, while the port number
        // survives it.
        LoopbackHttpServer server;  // a port that was just given up: nothing listens
        closedPort = server.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/stream";
    // A failed request still gives an answer, the unchanged URL with an empty mime, which differs
    // from the nullopt of a playlist that was read but had no usable entry.
    EXPECT_EQ(resolveNow(vt, url), Resolved::direct(url, ""));

    // A scheme the client does not fetch fails before any response, too.
    EXPECT_EQ(resolveNow(vt, "ftp://127.0.0.1/x.pls"), Resolved::direct("ftp://127.0.0.1/x.pls", ""));
}
