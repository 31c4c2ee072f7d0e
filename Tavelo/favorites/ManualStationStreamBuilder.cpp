/*
 * Tests stream URLs over HTTP and reports whether they answer, with codec, bitrate and delay.
 * `probe` screens the text and hands it to `probeURL`, which gets one response through `exchange`
 * and, for a playlist that is not an HLS media playlist, calls itself once more with the first
 * entry. `probeAll` runs a probe function over a list with a few workers drawing from one shared
 * state. The remaining public functions are helpers without state that clean lists, choose a URL
 * and read labels from headers, MIME types and extensions.
 */
#include "Tavelo/favorites/ManualStationStreamBuilder.h"

#include "Tavelo/model/StringHelpers.h"

#include "Tavelo/model/HttpDefaults.h"

#include "Platform/net/ParsedURL.h"
#include "Platform/net/PlaylistParser.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace tavelo {

namespace {

std::string describe(const net::Error& error) {
    switch (error.kind) {
        case net::ErrorKind::timedOut: return "The request timed out.";
        case net::ErrorKind::cancelled: return "cancelled";
        case net::ErrorKind::tooManyRedirects: return "too many HTTP redirects";
        case net::ErrorKind::unsupportedScheme: return "unsupported URL";
        case net::ErrorKind::tooLarge: return "The response was too large.";
        case net::ErrorKind::invalidRequest: return "unsupported URL";
        case net::ErrorKind::http: return "The server returned an error.";
        case net::ErrorKind::network:
        case net::ErrorKind::local:
        case net::ErrorKind::none: break;
    }
    return "Could not connect to the server.";
}

// `start` must be a `monotonicNow` reading of the same clock. Parts of a millisecond are dropped,
// and a negative span gives 0.
std::int64_t elapsedMS(rt::Duration start) {
    const auto elapsed = rt::mainQueue().clock().monotonicNow() - start;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 1 ? 0 : ms;
}

// What one request gave: the head (and a playlist body) or an error.
struct Exchange {
    bool answered = false;
    net::ResponseHead head{};
    std::string body{};
    net::Error error{};
};

struct ExchangeState {
    std::mutex mutex;
    bool readBody = false;
    net::ResponseHead head;
    std::string body;
};

// One GET, waiting for the head, or for the head and up to the playlist limit of
// the body when `wantsBody` says the response is a playlist.
rt::Async<Exchange> exchange(net::HttpClient& client, net::Request request, rt::Duration timeout,
                             std::function<bool(const net::ResponseHead&)> wantsBody) {
    // The head, the full body, the completion and the timer can each try to settle this promise,
    // so the code counts on the first value standing.
    rt::Promise<Exchange> promise;
    auto state = std::make_shared<ExchangeState>();
    const auto handle = client.stream(
        std::move(request),
        {
            .onResponse =
                [promise, state, wantsBody](const net::ResponseHead& head) {
                    if (wantsBody(head)) {
                        std::lock_guard lock(state->mutex);
                        state->head = head;
                        state->readBody = true;
                        state->body.reserve(ManualStationStreamBuilder::kPlaylistBodyLimit);
                        return true;
                    }
                    // A live audio stream has no end to wait for, so the head alone settles the
                    // exchange and false stops the transfer.
                    promise.set(Exchange{true, head, {}, {}});
                    return false;
                },
            .onData =
                [promise, state](std::string_view block) {
                    std::lock_guard lock(state->mutex);
                    // The body is capped at each append, so `room` cannot wrap below zero. With
                    // 16000 bytes held and a block of 1000, `room` is 384: the body reaches 16384,
                    // the exchange settles with the cut text and the transfer stops.
                    const auto room = ManualStationStreamBuilder::kPlaylistBodyLimit - state->body.size();
                    state->body.append(block.substr(0, std::min(room, block.size())));
                    if (state->body.size() < ManualStationStreamBuilder::kPlaylistBodyLimit) return true;
                    promise.set(Exchange{true, state->head, state->body, {}});
                    return false;
                },
            .onComplete =
                [promise, state](const net::Error& error) {
                    std::lock_guard lock(state->mutex);
                    // A clean end is an answer only when a body was being read, which covers
                    // playlists shorter than the limit. Otherwise it becomes a network error, so a
                    // request that finished without a head does not pass for a success.
                    if (error.ok() && state->readBody)
                        promise.set(Exchange{true, state->head, state->body, {}});
                    else
                        promise.set(Exchange{false, {}, {}, error.ok() ? net::Error{net::ErrorKind::network, {}} : error});
                },
        });
    const auto timer = rt::mainQueue().postAfter(timeout, [promise, handle] {
        // The timeout is set before the cancel, so a cancellation error reported by the client
        // cannot take its place. A playlist still arriving at this point is discarded, not
        // returned in part.
        promise.set(Exchange{false, {}, {}, net::Error{net::ErrorKind::timedOut, "probe timed out"}});
        handle.cancel();
    });
    Exchange result = co_await promise.future();
    timer.cancel();
    handle.cancel();
    co_return result;
}

// `streamURL` is the text the result is filed under and stays the same when a playlist is
// followed, while `url` is what gets requested. An injected client must outlive the call, because
// only a pointer to it is held.
rt::Async<ManualStreamProbeResult> probeURL(std::string url, std::string streamURL, bool followPlaylist,
                                            ManualStationStreamBuilder::ProbeOptions options) {
    const auto start = rt::mainQueue().clock().monotonicNow();
    net::HttpClient& client = options.client ? *options.client : sharedSession();

    net::Request request;
    request.url = url;
    request.userAgent = userAgent();
    request.headers = {{"Cache-Control", "no-cache"}, {"Icy-MetaData", "1"}};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
    request.idleTimeout = ms;
    request.totalTimeout = ms;
    request.maxRedirects = options.maxRedirects;
    request.useCookies = true;

    // The choice uses the URL reported by the head when there is one, so a plain link that
    // redirects to a playlist is still read as one.
    auto wantsBody = [followPlaylist, url](const net::ResponseHead& head) {
        if (!followPlaylist) return false;
        std::optional<std::string> mime;
        if (!head.mimeType.empty()) mime = head.mimeType;
        return ManualStationStreamBuilder::isPlaylist(mime, head.url.empty() ? url : head.url);
    };
    const Exchange answer = co_await exchange(client, std::move(request), options.timeout, wantsBody);

    if (!answer.answered && answer.error.kind == net::ErrorKind::local) {
        ManualStreamProbeResult notRun;
        notRun.streamURL = streamURL;
        notRun.couldNotRun = true;
        co_return notRun;
    }
    if (!answer.answered) {
        ManualStreamProbeResult failed;
        failed.streamURL = streamURL;
        failed.playable = false;
        failed.codec = ManualStationStreamBuilder::codecLabel(std::nullopt, url);
        failed.responseMS = elapsedMS(start);
        failed.failureReason = describe(answer.error);
        co_return failed;
    }

    const auto& head = answer.head;
    // A head without a status code counts as 200 and so as playable.
    const int status = head.statusCode == 0 ? 200 : head.statusCode;
    const auto responseMS = elapsedMS(start);
    const std::string finalURL = head.url.empty() ? url : head.url;
    std::optional<std::string> mime;
    if (!head.mimeType.empty()) mime = head.mimeType;
    const auto codec = ManualStationStreamBuilder::codecLabel(mime, finalURL);
    const auto bitrate = ManualStationStreamBuilder::bitrate(head);

    // An HLS media playlist is the stream: its first entry is a segment, gone once
    // the live window moves on.
    const bool hlsMedia = followPlaylist && ManualStationStreamBuilder::isPlaylist(mime, finalURL) &&
                          net::PlaylistParser::isHLSMediaPlaylist(answer.body);
    // A playlist without a usable entry falls through and is judged by its own status.
    if (followPlaylist && !hlsMedia && ManualStationStreamBuilder::isPlaylist(mime, finalURL)) {
        if (const auto entry = ManualStationStreamBuilder::parsePlaylist(answer.body, finalURL)) {
            // Passing false ends the recursion after one step: the entry is judged by its head
            // even if it is another playlist. The second request has its own full timeout, so with
            // 7 seconds the two can take about 14 together, and its `responseMS` counts from its
            // own start.
            ManualStreamProbeResult followed = co_await probeURL(*entry, streamURL, false, options);
            co_return followed;
        }
    }

    ManualStreamProbeResult result;
    result.streamURL = streamURL;
    const bool ok = status >= 200 && status <= 399;
    result.playable = ok;
    if (finalURL != streamURL) result.playableStreamURL = finalURL;
    result.codec = hlsMedia ? std::optional<std::string>("HLS") : codec;
    result.bitrate = bitrate;
    result.responseMS = responseMS;
    if (!ok) result.failureReason = "HTTP " + std::to_string(status);
    co_return result;
}

// `next` counts the URLs handed out and `remaining` those not yet finished; with probes in flight,
// running out of URLs does not mean the work is done.
struct ProbeAllState {
    std::vector<std::string> urls;
    std::vector<std::optional<ManualStreamProbeResult>> results;
    std::size_t next = 0;
    std::size_t remaining = 0;
    rt::Promise<bool> done;
};

// Takes the next URL until none is left.
rt::Task probeWorker(std::shared_ptr<ProbeAllState> state, ManualStationStreamBuilder::Probe probe) {
    while (state->next < state->urls.size()) {
        // The index is claimed before the suspension, so another worker cannot take the same URL.
        // Neither counter is locked, so the workers must all resume on the main thread.
        const std::size_t index = state->next++;
        ManualStreamProbeResult result = co_await probe(state->urls[index]);
        state->results[index] = std::move(result);
        if (--state->remaining == 0) state->done.set(true);
    }
}

}  // namespace

rt::Async<ManualStreamProbeResult> ManualStationStreamBuilder::probe(std::string urlText, ProbeOptions options) {
    const std::string text = trimmedString(urlText);
    const auto parsed = net::ParsedURL::parse(text);
    if (!parsed || parsed->host.empty()) {
        ManualStreamProbeResult invalid;
        invalid.streamURL = text;
        invalid.playable = false;
        invalid.failureReason = "Invalid URL";
        co_return invalid;
    }
    if (!parsed->isHTTP()) {
        ManualStreamProbeResult unsupported;
        unsupported.streamURL = text;
        unsupported.playable = false;
        unsupported.failureReason = "Unsupported URL";
        co_return unsupported;
    }
    ManualStreamProbeResult result = co_await probeURL(text, text, true, options);
    co_return result;
}

rt::Async<void> ManualStationStreamBuilder::probeAll(std::vector<std::string> urls, Probe probe,
                                                     std::vector<std::optional<ManualStreamProbeResult>>& results,
                                                     std::size_t concurrency) {
    // Without this return an empty list would start no worker, `done` would not be set and the
    // wait below would not end.
    if (urls.empty()) co_return;
    auto state = std::make_shared<ProbeAllState>();
    state->results.resize(urls.size());
    state->remaining = urls.size();
    state->urls = std::move(urls);
    auto future = state->done.future();
    // With 10 URLs and a concurrency of 6, six workers take positions 0 to 5 and whichever
    // finishes first takes 6. A concurrency of 0 is raised to 1, and 3 URLs get 3 workers.
    const std::size_t workers = std::min(std::max<std::size_t>(concurrency, 1), state->urls.size());
    for (std::size_t i = 0; i < workers; ++i) probeWorker(state, probe);
    co_await future;
    // Workers fill the shared slots, and the caller's are written only here, once all probes are
    // done; surplus results are dropped if `results` is shorter.
    for (std::size_t i = 0; i < state->results.size() && i < results.size(); ++i) results[i] = std::move(state->results[i]);
}

std::vector<std::string> ManualStationStreamBuilder::normalizedURLs(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    seen.reserve(urls.size());
    for (const auto& u : urls) {
        std::string t = trimmedString(u);
        if (t.empty() || !seen.insert(t).second) continue;
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::string> ManualStationStreamBuilder::selectedURL(const std::vector<std::string>& urls,
                                                                    const std::optional<std::string>& preferred,
                                                                    bool fallbackToFirst) {
    // Only the preferred text is trimmed, so `urls` should already be normalized to match; a
    // preference that is not in the list is ignored, not added.
    if (preferred) {
        const std::string t = trimmedString(*preferred);
        if (std::find(urls.begin(), urls.end(), t) != urls.end()) return t;
    }
    if (fallbackToFirst && !urls.empty()) return urls.front();
    return std::nullopt;
}

std::optional<std::int64_t> ManualStationStreamBuilder::bitrate(const net::ResponseHead& head) {
    for (const char* name : {"icy-br", "ice-bitrate", "x-audiocast-bitrate", "bitrate"}) {
        const auto value = head.header(name);
        if (!value) continue;
        // The first run of digits that reads as a number.
        std::optional<std::int64_t> first;
        const std::string& v = *value;
        std::size_t i = 0;
        while (i < v.size() && !first) {
            while (i < v.size() && !(v[i] >= '0' && v[i] <= '9')) ++i;
            std::size_t j = i;
            while (j < v.size() && v[j] >= '0' && v[j] <= '9') ++j;
            if (j > i) {
                std::int64_t n = 0;
                const auto [ptr, ec] = std::from_chars(v.data() + i, v.data() + j, n);
                // A run of digits too long for 64 bits fails to parse, and the scan goes on to the
                // next run.
                if (ec == std::errc() && ptr == v.data() + j) first = n;
            }
            i = j;
        }
        // 128 stays 128 and 128000 becomes 128. A zero, or a value without digits, passes on to
        // the next header name.
        if (first && *first > 0) return *first <= 1000 ? *first : *first / 1000;
    }
    return std::nullopt;
}

std::optional<std::string> ManualStationStreamBuilder::codecLabel(const std::optional<std::string>& mimeType,
                                                                   const std::string& url) {
    std::optional<std::string> base;
    if (mimeType) {
        std::string_view m = *mimeType;
        // The first non-empty part before ';'.
        std::size_t start = 0;
        // Parameters are cut off: "Audio/MPEG; charset=utf-8" gives "audio/mpeg". An empty part,
        // as in ";audio/mpeg", is skipped.
        while (start < m.size()) {
            const auto semi = m.find(';', start);
            const auto part = m.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
            if (!part.empty()) {
                base = text::lowercased(text::trimmed(part));
                break;
            }
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
    }
    const std::string ext = net::PlaylistParser::pathExtension(url);
    const auto has = [&](const char* s) { return base && base->find(s) != std::string::npos; };
    // The order decides: "audio/x-mpegurl" also contains "mpeg" and would read as MP3 if that test
    // came first. Each test accepts the type or the extension, so an "m3u8" URL is HLS whatever
    // its MIME type says.
    if (has("mpegurl") || ext == "m3u8") return "HLS";
    if (has("aac") || ext == "aac" || ext == "aacp") return "AAC";
    if (has("mpeg") || has("mp3") || ext == "mp3") return "MP3";
    if (has("flac") || ext == "flac") return "FLAC";
    if (has("opus") || ext == "opus") return "OPUS";
    if (has("ogg") || ext == "ogg") return "OGG";
    if (has("wav") || ext == "wav") return "WAV";
    return std::nullopt;
}

bool ManualStationStreamBuilder::isPlaylist(const std::optional<std::string>& mimeType, const std::string& url) {
    const std::string mime = text::lowercased(mimeType.value_or(std::string()));
    // Parts of the type are matched, so "audio/x-scpls" counts through "scpls". Without a type the
    // empty text matches none of them and the extension decides.
    for (const char* s : {"mpegurl", "x-mpegurl", "scpls", "pls"})
        if (mime.find(s) != std::string::npos) return true;
    const std::string ext = net::PlaylistParser::pathExtension(url);
    return ext == "m3u" || ext == "m3u8" || ext == "pls";
}

std::optional<std::string> ManualStationStreamBuilder::parsePlaylist(std::string_view body, const std::string& baseURL) {
    return net::PlaylistParser::firstEntry(body, baseURL);
}

}  // namespace tavelo
