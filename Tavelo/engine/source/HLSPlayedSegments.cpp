#include "Tavelo/engine/source/HLSPlayedSegments.h"

namespace tavelo {

void HLSPlayedSegments::remember(const std::string& url) {
    if (!seen_.insert(url).second) return;
    order_.push_back(url);
    if (order_.size() > limit + window_.size()) forget();
}

void HLSPlayedSegments::setWindow(const std::vector<std::string>& segments) {
    window_ = std::unordered_set<std::string>(segments.begin(), segments.end());
    forget();
}

void HLSPlayedSegments::clear() {
    seen_.clear();
    order_.clear();
    window_.clear();
}

// Keeps every remembered URL of the current window and the `limit` most recent others.
void HLSPlayedSegments::forget() {
    std::deque<std::string> kept;
    std::size_t others = 0;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        if (window_.contains(*it) || others++ < limit) {
            kept.push_front(std::move(*it));
        } else {
            seen_.erase(*it);
        }
    }
    order_ = std::move(kept);
}

}  // namespace tavelo
