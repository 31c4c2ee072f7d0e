#include "Tavelo/model/Debouncer.h"

namespace tavelo {

void Debouncer::scheduleAsync(AsyncAction action) {
    std::lock_guard lock(mutex_);
    task_.cancel();
    task_ = run(interval_, std::move(action));
}

void Debouncer::cancel() {
    std::lock_guard lock(mutex_);
    task_.cancel();
    task_ = rt::Task();
}

rt::Task Debouncer::run(rt::Duration interval, AsyncAction action) {
    // A cancelled wait ends early and returns false; the action must not run then.
    // (The result is kept in a variable: GCC 12 lays out the coroutine frame
    // wrongly for a co_await inside an if condition.)
    const bool slept = co_await rt::sleep(interval);
    if (!slept || rt::Task::isCurrentCancelled()) co_return;
    co_await action();
}

}  // namespace tavelo
