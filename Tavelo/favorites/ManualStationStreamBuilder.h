#pragma once

#include "Platform/net/HttpClient.h"
#include "Platform/net/ResponseHead.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// What one probe of a user-entered stream URL found.
struct ManualStreamProbeResult {
    std::string streamURL;                       // as given, trimmed
    std::optional<bool> playable;                // status 200…399
    std::optional<std::string> playableStreamURL;  // the URL that answered, when it differs
    std::optional<std::string> codec;
    std::optional<std::int64_t> bitrate;         // kbit/s
    std::optional<std::int64_t> responseMS;
    std::optional<std::string> failureReason;
    // The request never left this machine (out of descriptors or memory): the
    // result says nothing of the stream and is never kept as its verdict.
    bool couldNotRun = false;

    friend bool operator==(const ManualStreamProbeResult&, const ManualStreamProbeResult&) = default;
};

struct ManualStreamProbeOptions {
    // Counted on the main queue's clock from the start of each request.
    rt::Duration timeout = std::chrono::seconds(7);
    int maxRedirects = 5;
    net::HttpClient* client = nullptr;  // the shared session when none
};

// Checks the stream URLs a user typed: one GET each, only the response head is
// read (a playlist body up to 16 KiB, followed one level to its first entry).
// Only http and https are fetched, redirects included. Main thread.
class ManualStationStreamBuilder {
public:
    ManualStationStreamBuilder() = delete;

    static constexpr std::size_t kPlaylistBodyLimit = 16384;
    // Probes of one list in flight at once: a station may hold thousands of
    // URLs, and each probe holds a connection.
    static constexpr std::size_t kProbeConcurrency = 6;

    using ProbeOptions = ManualStreamProbeOptions;

    static rt::Async<ManualStreamProbeResult> probe(std::string urlText, ProbeOptions options = {});

    using Probe = std::function<rt::Async<ManualStreamProbeResult>(std::string)>;
    // Runs the probe on every URL, at most `concurrency` at a time, in list order;
    // results[i] receives the result of urls[i]. `results` must hold one slot per
    // URL and outlive the call.
    static rt::Async<void> probeAll(std::vector<std::string> urls, Probe probe,
                                    std::vector<std::optional<ManualStreamProbeResult>>& results,
                                    std::size_t concurrency = kProbeConcurrency);

    // Trimmed, without empty texts and later repeats, in first-seen order.
    static std::vector<std::string> normalizedURLs(const std::vector<std::string>& urls);
    static std::optional<std::string> selectedURL(const std::vector<std::string>& urls,
                                                  const std::optional<std::string>& preferred, bool fallbackToFirst);

    // From icy-br, ice-bitrate, x-audiocast-bitrate or bitrate; values above 1000 are bit/s.
    static std::optional<std::int64_t> bitrate(const net::ResponseHead& head);
    static std::optional<std::string> codecLabel(const std::optional<std::string>& mimeType, const std::string& url);
    static bool isPlaylist(const std::optional<std::string>& mimeType, const std::string& url);
    // The first http(s) entry of an M3U or PLS body, made absolute against base.
    static std::optional<std::string> parsePlaylist(std::string_view body, const std::string& baseURL);
};

}  // namespace tavelo
