#pragma once
// The segments of one play that the HLS loader has handed on, or passed over at
// its first load. The loaders of a play's reconnects share it, so that a stream
// started again plays none of them a second time: with nothing new it stays
// silent, as a stalled direct stream does. A segment is known by its URL and, when
// the list numbers its segments, by its media sequence number: an encoder started
// again reuses its names from the first, and its list then starts over. Main queue
// only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo {

class HLSPlayedSegments {
public:
    // Remembered URLs beyond those of the current window; older ones are forgotten.
    static constexpr std::size_t limit = 50;

    bool contains(const std::string& url) const { return seen_.contains(url); }
    bool empty() const { return seen_.empty(); }
    std::size_t size() const { return seen_.size(); }
    // Remembers a segment of the current window, under its number there.
    void remember(const std::string& url);
    // The URLs the playlist lists now, and the number of the first when it has one.
    // They are never forgotten while listed: a window longer than the limit would
    // otherwise play its oldest segments again. Answers true when the list started
    // over: everything remembered is forgotten then, for what it lists is new
    // audio. A list starts over when its number falls below the last list's, when
    // a remembered URL is listed under another number, or when its last segment's
    // number stays below the highest seen for two lists in a row (an encoder
    // restarted within its first window; a single short list may be one caught
    // half-written).
    bool setWindow(const std::vector<std::string>& segments, std::optional<std::int64_t> mediaSequence = {});
    void clear();

private:
    using Numbers = std::unordered_map<std::string, std::optional<std::int64_t>>;
    void forget();

    Numbers seen_;
    std::deque<std::string> order_;
    Numbers window_;
    std::optional<std::int64_t> lastSequence_;
    std::optional<std::int64_t> highestEnd_;
    bool endFell_ = false;
};

}  // namespace tavelo
