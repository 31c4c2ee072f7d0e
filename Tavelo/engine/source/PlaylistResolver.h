#pragma once

// Decides what a station URL is before the engine reads it: an audio stream for the
// direct stream feeder, an HLS playlist for the HLS loader, or a PLS/M3U playlist
// that names the real stream (resolved to its first entry). One request per call,
// at most 8192 body bytes read, and only for a playlist. An HLS playlist read whole
// comes with its text, so that the HLS loader need not ask for it again.

#include "Platform/net/HttpClient.h"
#include "Platform/net/Request.h"
#include "Platform/runtime/Task.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

class PlaylistResolver {
public:
    PlaylistResolver() = delete;

    static constexpr std::size_t bodyLimit = 8192;

    struct Resolved {
        enum class Kind { direct, hls };
        Kind kind = Kind::direct;
        std::string url;
        // direct only: the lowercased Content-Type when the URL itself is the stream;
        // empty when there was none, for a playlist entry and after a failed request.
        std::string mime;
        // hls only: the playlist's text when the answer held all of it, else empty.
        std::string playlist;

        static Resolved direct(std::string url, std::string mime) {
            return {Kind::direct, std::move(url), std::move(mime), {}};
        }
        static Resolved hls(std::string url, std::string playlist = {}) {
            return {Kind::hls, std::move(url), {}, std::move(playlist)};
        }
        bool operator==(const Resolved&) const = default;
    };

    // A response head as the resolver reads it: `decided` when the head alone tells
    // (an HLS playlist, a stream); otherwise a PLS/M3U playlist whose body decides.
    struct Head {
        std::optional<Resolved> decided;
        bool pls = false;
        std::string finalURL;
        std::string contentType;

        // A playlist of either kind: its body is read, up to `bodyLimit` bytes.
        bool readsBody() const { return !decided || decided->kind == Resolved::Kind::hls; }
    };
    static Head readHead(const net::ResponseHead& head, const std::string& url);
    // The answer to a request for `url` that another reader made: its head (absent
    // when it failed before one) and, for a playlist, up to `bodyLimit` bytes of its
    // body; `whole` when the response ended cleanly within them. The stream source
    // resolves from the direct feeder's own connection.
    static std::optional<Resolved> fromResponse(const std::string& url, const std::optional<net::ResponseHead>& head,
                                                std::string_view body, bool whole);

    // Runs on the main queue. Never fails: a request that fails before a response
    // answers `direct` with the caller's URL and no MIME type. Absent when a
    // playlist names no usable entry. `handle`, when given, receives the request's
    // transfer so that an owner can cancel it (the call then answers as above).
    static rt::Async<std::optional<Resolved>> resolve(std::string url, net::HeaderList headers,
                                                      net::TransferHandle* handle = nullptr,
                                                      net::HttpClient* client = nullptr);
};

}  // namespace tavelo
