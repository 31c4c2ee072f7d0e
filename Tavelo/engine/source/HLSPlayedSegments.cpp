/*
 * Keeps the memory of used segments and decides whether a new playlist continues the last one or
 * starts over. setWindow() has to see a list before its segments are remembered, because
 * remember() copies each number from that window. A restart wipes the memory; otherwise forget()
 * trims it.
 */
#include "Tavelo/engine/source/HLSPlayedSegments.h"

#include <algorithm>

namespace tavelo {

void HLSPlayedSegments::remember(const std::string& url) {
    const auto listed = window_.find(url);
    const auto number = listed != window_.end() ? listed->second : std::nullopt;
    if (!seen_.emplace(url, number).second) return;
    order_.push_back(url);
    if (order_.size() > limit + window_.size()) forget();
}

bool HLSPlayedSegments::setWindow(const std::vector<std::string>& segments,
                                  std::optional<std::int64_t> mediaSequence) {
    Numbers window;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        window.emplace(segments[i], mediaSequence ? std::optional(*mediaSequence + std::int64_t(i)) : std::nullopt);
    }
    bool restarted = false;
    std::optional<std::int64_t> end;
    if (mediaSequence && !segments.empty()) {
        end = *mediaSequence + std::int64_t(segments.size()) - 1;
        restarted = lastSequence_ && *mediaSequence < *lastSequence_;
        for (const auto& [url, number] : window) {
            const auto known = seen_.find(url);
            if (known != seen_.end() && known->second && *known->second != *number) restarted = true;
        }
        // With first number 10 and three segments the end is 12. If the next list ends at 11,
        // endFell_ is set and the highest end stays 12; if the one after also ends below 12, the
        // list has started over.
        const bool endFell = highestEnd_ && *end < *highestEnd_;
        restarted = restarted || (endFell && endFell_);
        endFell_ = endFell && !restarted;
    }
    // This comes before the new values are stored, because it also wipes the window and both
    // numbers.
    if (restarted) clear();
    if (end) {
        lastSequence_ = mediaSequence;
        if (!endFell_) highestEnd_ = std::max(highestEnd_.value_or(*end), *end);
    }
    window_ = std::move(window);
    forget();
    return restarted;
}

void HLSPlayedSegments::clear() {
    seen_.clear();
    order_.clear();
    window_.clear();
    lastSequence_.reset();
    highestEnd_.reset();
    endFell_ = false;
}

// Keeps every remembered URL of the current window and the `limit` most recent others.
void HLSPlayedSegments::forget() {
    std::deque<std::string> kept;
    std::size_t others = 0;
    // Goes from newest to oldest so that the limit is spent on recent URLs; listed ones don't use
    // it up.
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
