#pragma once
// The segments of one play that the HLS loader has handed on, or passed over at
// its first load. The loaders of a play's reconnects share it, so that a stream
// started again plays none of them a second time: with nothing new it stays
// silent, as a stalled direct stream does. Main queue only.

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavelo {

class HLSPlayedSegments {
public:
    // Remembered URLs beyond those of the current window; older ones are forgotten.
    static constexpr std::size_t limit = 50;

    bool contains(const std::string& url) const { return seen_.contains(url); }
    bool empty() const { return seen_.empty(); }
    std::size_t size() const { return seen_.size(); }
    void remember(const std::string& url);
    // The URLs the playlist lists now. They are never forgotten while listed: a
    // window longer than the limit would otherwise play its oldest segments again.
    void setWindow(const std::vector<std::string>& segments);
    void clear();

private:
    void forget();

    std::unordered_set<std::string> seen_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> window_;
};

}  // namespace tavelo
