#pragma once

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tavelo {

// Runs one pending action on the main thread after a quiet interval; scheduling
// again cancels the pending action and restarts the full interval. schedule()
// and cancel() may be called from any thread.
class Debouncer {
public:
    using AsyncAction = std::function<rt::Async<void>()>;

    explicit Debouncer(rt::Duration interval) : interval_(interval) {}
    ~Debouncer() { cancel(); }
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Takes an action returning rt::Async<void> (awaited, and cancelled with the
    // pending task) or a plain callable.
    template <class F>
    void schedule(F action) {
        if constexpr (std::is_same_v<std::invoke_result_t<F&>, rt::Async<void>>) {
            scheduleAsync(AsyncAction(std::move(action)));
        } else {
            scheduleAsync([action = std::move(action)]() mutable -> rt::Async<void> {
                action();
                co_return;
            });
        }
    }
    void scheduleAsync(AsyncAction action);

    // Drops the pending action, if any (a running one is cancelled too).
    void cancel();

    rt::Duration interval() const { return interval_; }

private:
    static rt::Task run(rt::Duration interval, AsyncAction action);

    const rt::Duration interval_;
    std::mutex mutex_;
    rt::Task task_;
};

}  // namespace tavelo
