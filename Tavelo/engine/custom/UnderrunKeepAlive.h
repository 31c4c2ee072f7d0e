#pragma once
// What the custom engine keeps across underruns: the recent underruns of the
// current connection (to escalate to a reconnect when they come too often) and
// the start of the current recovery episode. Main thread only.

#include "Platform/runtime/Clock.h"

#include <chrono>
#include <deque>
#include <optional>

namespace tavelo {

struct UnderrunEscalationTracker {
    std::deque<rt::Duration> recentUnderruns;  // oldest first

    // Records an underrun at `now`; true when `threshold` or more fall within the
    // last `windowSeconds` (an entry exactly that old still counts).
    bool recordUnderrun(int threshold, rt::Duration now, double windowSeconds) {
        const auto window = std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(windowSeconds));
        while (!recentUnderruns.empty() && now - recentUnderruns.front() > window) recentUnderruns.pop_front();
        recentUnderruns.push_back(now);
        return static_cast<int>(recentUnderruns.size()) >= threshold;
    }
    void reset() { recentUnderruns.clear(); }
};

struct RecoveryKeepAliveBudget {
    std::optional<rt::Duration> startedAt;
    void start(rt::Duration at) {
        if (!startedAt) startedAt = at;
    }
};

class SilenceKeepAlive {
public:
    void engage(rt::Duration now) { budget.start(now); }
    void reset() { budget.startedAt.reset(); }
    bool isEngaged() const { return budget.startedAt.has_value(); }

    RecoveryKeepAliveBudget budget;
};

}  // namespace tavelo
