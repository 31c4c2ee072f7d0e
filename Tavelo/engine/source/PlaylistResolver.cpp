/*
 * Classifies a station URL as a direct stream, an HLS playlist or a playlist naming another URL,
 * using the response head first and the body only where the head leaves it open. The resolve call
 * makes the request, gathers head and body in a shared record through the stream callbacks, and
 * passes that record to the same decision function that serves callers with a response of their
 * own. The head is judged twice, once to choose whether to read the body and once for the answer.
 */
#include "Tavelo/engine/source/PlaylistResolver.h"

#include "Platform/net/PlaylistParser.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/engine/source/IcyDemultiplexer.h"

#include <memory>

namespace tavelo {

namespace {

// The body without a multi-byte character that the read limit cut in two, so a
// valid playlist stays valid; a body broken elsewhere stays broken.
std::string_view withoutCutCharacter(std::string_view body) {
    // Walks back over at most three continuation bytes to the last lead byte. A body ending in E2
    // 80 stops at back = 2 with a stated length of 3, so both bytes go; ending in E2 80 A8 it
    // stops at back = 3 and stays whole.
    for (std::size_t back = 1; back <= 3 && back <= body.size(); ++back) {
        const auto c = static_cast<unsigned char>(body[body.size() - back]);
        if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        return length > back ? body.substr(0, body.size() - back) : body;
    }
    return body;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What the network thread learnt, handed to the main queue once the transfer ended.
struct Exchange {
    std::optional<net::ResponseHead> head;
    std::string body;
    bool whole = false;
};

}  // namespace

PlaylistResolver::Head PlaylistResolver::readHead(const net::ResponseHead& head, const std::string& url) {
    Head read;
    read.finalURL = head.url.empty() ? url : head.url;
    read.contentType = text::lowercased(head.header("Content-Type").value_or(""));
    const auto& type = read.contentType;
    const auto extension = net::PlaylistParser::pathExtension(read.finalURL);
    // Tested before the M3U types, because "application/vnd.apple.mpegurl" contains "mpegurl" too.
    if (contains(type, "vnd.apple") || extension == "m3u8") {
        read.decided = Resolved::hls(read.finalURL);
    } else if (contains(type, "scpls") || contains(type, "pls+xml") || contains(type, "mpegurl") ||
               extension == "m3u" || extension == "pls") {
        // A "pls" extension selects the PLS reader even under an "mpegurl" type.
        read.pls = contains(type, "scpls") || contains(type, "pls+xml") || extension == "pls";
    } else {
        read.decided = Resolved::direct(read.finalURL, type);
    }
    return read;
}

std::optional<PlaylistResolver::Resolved> PlaylistResolver::fromResponse(const std::string& url,
                                                                         const std::optional<net::ResponseHead>& head,
                                                                         std::string_view body, bool whole) {
    if (!head) return Resolved::direct(url, {});
    auto read = readHead(*head, url);
    // A cut or broken playlist could lack the newest segments: the loader asks anew.
    whole = whole && body.size() < bodyLimit;
    if (read.decided) {
        if (read.decided->kind == Resolved::Kind::hls && whole) read.decided->playlist = body;
        return read.decided;
    }

    if (body.size() > bodyLimit) body = body.substr(0, bodyLimit);
    // Only a body that fills the limit may have lost its tail to the cut; a shorter one is checked
    // as it came.
    if (body.size() >= bodyLimit) body = withoutCutCharacter(body);
    // Bytes that are not UTF-8 text cannot be a playlist here, so the URL itself is taken as the
    // stream, whatever its type or extension claimed.
    if (!text::isValidUtf8(body)) return Resolved::direct(read.finalURL, read.contentType);
    // HLS is often served under a plain M3U type. This must come before the entry search, which
    // would otherwise return a segment or variant as the station's stream.
    if (contains(body, "#EXT-X-")) return Resolved::hls(read.finalURL, whole ? std::string(body) : std::string());
    // Relative entries resolve against the URL after redirects, not the one asked for.
    const auto entry = read.pls ? net::PlaylistParser::firstPLSEntry(body, read.finalURL)
                                : net::PlaylistParser::firstM3UEntry(body, read.finalURL);
    if (!entry) return std::nullopt;
    // A playlist that names itself would be read as audio and play nothing.
    if (*entry == read.finalURL || *entry == url) return std::nullopt;
    return Resolved::direct(*entry, {});
}

rt::Async<std::optional<PlaylistResolver::Resolved>> PlaylistResolver::resolve(std::string url, net::HeaderList headers,
                                                                               net::TransferHandle* handle,
                                                                               net::HttpClient* client) {
    net::Request request;
    request.url = url;
    request.headers = std::move(headers);
    request.idleTimeout = std::chrono::seconds(8);
    request.totalTimeout = std::chrono::seconds(60);
    request.useCookies = true;

    auto exchange = std::make_shared<Exchange>();
    rt::Promise<std::shared_ptr<Exchange>> promise;
    auto future = promise.future();

    net::StreamHandler handler;
    // The return value tells the client whether to go on to the body; a direct stream would never
    // end by itself.
    handler.onResponse = [exchange, url](const net::ResponseHead& head) {
        exchange->head = head;
        return readHead(head, url).readsBody();
    };
    handler.onData = [exchange](std::string_view block) {
        // Cannot wrap below zero, since the append never takes more than the room left. With 8000
        // bytes held, a block of 500 adds 192 and ends the reading.
        const auto room = bodyLimit - exchange->body.size();
        exchange->body.append(block.substr(0, room));
        return exchange->body.size() < bodyLimit;
    };
    handler.onComplete = [exchange, promise](const net::Error& error) {
        exchange->whole = error.ok();
        promise.set(exchange);
    };

    auto& http = client ? *client : net::HttpClient::shared();
    auto transfer = http.stream(std::move(request), std::move(handler));
    // Handed out before the wait below, so the owner can cancel while the request runs.
    if (handle) *handle = transfer;

    const auto done = co_await future;
    if (!done) co_return Resolved::direct(url, {});
    co_return fromResponse(url, done->head, done->body, done->whole);
}

}  // namespace tavelo
