/*
 * Runs posted blocks and timers on one driving thread, whichever thread they come from. Posting
 * stores the work under mutex_ and then wakes the driver, either through the condition variable or
 * an outside loop's handler. Draining takes one item at a time under the lock and runs it
 * unlocked, so work can post more work. The same draining serves the real-time loop and virtual
 * time. One replaceable queue is shared by the process.
 */
#include "Platform/runtime/MainQueue.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace tavelo::rt {

// The constructing thread counts as the driving thread until bindToCurrentThread() names another.
MainQueue::MainQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
    // Work is destroyed outside the lock: destructors may post.
    std::deque<Work> posted;
    std::vector<Timer> timers;
    {
        std::unique_lock lock(mutex_);
        // A thread that posted may still be waking the queue after its work ran.
        condition_.wait(lock, [&] { return waking_ == 0; });
        posted.swap(posted_);
        timers.swap(timers_);
    }
}

void MainQueue::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
        // Counted in the same locked step that publishes the work: the driver may run it at once
        // and drop the last reference to the queue, and the destructor must then wait until wake()
        // is done with the members.
        ++waking_;
    }
    wake();
    finishWaking();
}

Cancellable MainQueue::postAfter(Duration delay, Work work, ClockKind kind) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // A negative delay means due now, not earlier than timers that are already due.
    if (delay < Duration::zero()) delay = Duration::zero();
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(Timer{clock_->now(kind) + delay, kind, nextSequence_++, flag, std::move(work)});
        ++waking_;
    }
    wake();
    finishWaking();
    // The handle and the timer share the flag. Cancelling just sets it; the timer itself stays
    // stored until a drain removes it.
    return Cancellable(flag);
}

bool MainQueue::isCurrentThread() const {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
}

void MainQueue::bindToCurrentThread() {
    std::lock_guard lock(mutex_);
    thread_ = std::this_thread::get_id();
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    {
        // Waits for a call of the old handler on another thread to end.
        std::lock_guard lock(wakeMutex_);
        wakeHandler_ = std::move(handler);
    }
    // Work posted before this handler was installed would otherwise go unnoticed by the outside
    // loop.
    wake();
}

// Call without mutex_ held. The handler runs under wakeMutex_, which is not recursive, so it must
// not post to this queue or replace the handler itself; it should just signal its loop.
void MainQueue::wake() {
    condition_.notify_all();
    std::lock_guard lock(wakeMutex_);
    if (wakeHandler_) wakeHandler_();
}

void MainQueue::finishWaking() {
    std::lock_guard lock(mutex_);
    // Notifies while still locked: the destructor cannot get past its wait, and so cannot destroy
    // condition_, before this thread lets go of the mutex.
    if (--waking_ == 0) condition_.notify_all();
}

// Timers of different kinds are compared by remaining time because their deadlines lie on
// different clocks. After a suspend, a continuous deadline of 70 can be nearer than a monotonic
// one of 65.
Duration MainQueue::remainingLocked(const Timer& t) const { return t.deadline - clock_->now(t.kind); }

std::optional<size_t> MainQueue::earliestTimerLocked() const {
    std::optional<size_t> best;
    Duration bestRemaining{};
    for (size_t i = 0; i < timers_.size(); ++i) {
        const Duration r = remainingLocked(timers_[i]);
        if (!best || r < bestRemaining || (r == bestRemaining && timers_[i].sequence < timers_[*best].sequence)) {
            best = i;
            bestRemaining = r;
        }
    }
    return best;
}

// A cancelled timer still counts here until a drain drops it, so an outside loop may wake up and
// find nothing to run.
std::optional<Duration> MainQueue::timeUntilNextTimer() const {
    std::lock_guard lock(mutex_);
    auto index = earliestTimerLocked();
    if (!index) return std::nullopt;
    auto r = remainingLocked(timers_[*index]);
    return r < Duration::zero() ? Duration::zero() : r;
}

bool MainQueue::runOnePosted() {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return false;
        work = std::move(posted_.front());
        posted_.pop_front();
    }
    // An empty function would throw when called; it is skipped but still counts as an item taken.
    if (work) work();
    return true;
}

namespace {
// Moves the cancelled timers out, so that the caller destroys them unlocked.
template <class Timer>
std::vector<Timer> takeCancelled(std::vector<Timer>& timers) {
    std::vector<Timer> cancelled;
    // Stable, so the kept timers stay in creation order.
    auto kept = std::stable_partition(timers.begin(), timers.end(), [](const Timer& t) { return !t.cancelled->load(); });
    std::move(kept, timers.end(), std::back_inserter(cancelled));
    timers.erase(kept, timers.end());
    return cancelled;
}
}  // namespace

// Posted work goes first, and is looked for again after each timer: if two timers are due and the
// first posts a block, that block runs before the second timer.
bool MainQueue::drainReady() {
    bool ranAny = false;
    for (;;) {
        if (runOnePosted()) {
            ranAny = true;
            continue;
        }
        Timer due;
        // Cancelled timers are dropped so they do not pile up, but destroyed only
        // after the lock is released: their closures may own objects whose
        // destructors use this queue.
        std::vector<Timer> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = takeCancelled(timers_);
            auto index = earliestTimerLocked();
            if (!index || remainingLocked(timers_[*index]) > Duration::zero()) break;
            due = std::move(timers_[*index]);
            timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(*index));
        }
        // Checked again because another thread may cancel between the unlock and this call.
        if (!due.cancelled->load() && due.work) due.work();
        ranAny = true;
    }
    return ranAny;
}

void MainQueue::runLoop() {
    bindToCurrentThread();
    {
        std::lock_guard lock(mutex_);
        // Clears an earlier quit, so the loop can be run again; a quit() made before this point
        // does not count.
        quit_ = false;
    }
    for (;;) {
        drainReady();
        std::unique_lock lock(mutex_);
        if (quit_) return;
        // Work may have arrived after the drain, and its notification is already past. Waiting now
        // would leave it queued until the next wake.
        if (!posted_.empty()) continue;
        auto index = earliestTimerLocked();
        if (!index) {
            condition_.wait(lock);
        } else {
            auto remaining = remainingLocked(timers_[*index]);
            if (remaining > Duration::zero()) {
                // Deadlines on the continuous clock keep their meaning across a
                // suspend because remaining time is recomputed after each wake.
                condition_.wait_for(lock, remaining);
            }
        }
    }
}

void MainQueue::quit() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so it cannot slip in between the loop's test of quit_ and its wait
        // and be missed.
        quit_ = true;
    }
    wake();
}

// `clock` must be the queue's own clock, or the timers never come nearer. With timers at 2 s and 5
// s and d = 3 s, it steps 2 s, runs the first, stops because 2 + 3 > 3, and then advances the last
// 1 s. A timer due at exactly d still runs.
void MainQueue::advanceManual(ManualClock& clock, Duration d) {
    Duration elapsed{};
    drainReady();
    for (;;) {
        Duration step{};
        std::vector<Timer> dropped;  // destroyed after the lock, as in drainReady
        {
            std::lock_guard lock(mutex_);
            dropped = takeCancelled(timers_);
            auto index = earliestTimerLocked();
            if (!index) break;
            step = remainingLocked(timers_[*index]);
            if (step < Duration::zero()) step = Duration::zero();
            if (elapsed + step > d) break;
        }
        clock.advance(step);
        elapsed += step;
        drainReady();
    }
    clock.advance(d - elapsed);
    drainReady();
}

namespace {
// Never destroyed: network, audio and watcher threads may still post while the
// process exits.
std::mutex& globalMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}
std::shared_ptr<MainQueue>& globalQueue() {
    static std::shared_ptr<MainQueue>& q = *new std::shared_ptr<MainQueue>;
    return q;
}
}  // namespace

std::shared_ptr<MainQueue> sharedMainQueue() {
    std::lock_guard lock(globalMutex());
    auto& q = globalQueue();
    if (!q) q = std::make_shared<MainQueue>(systemClock());
    return q;
}

MainQueueHandle mainQueue() { return MainQueueHandle(sharedMainQueue()); }

// The old queue goes back to the caller instead of being destroyed here: its work's destructors
// may ask for the main queue, which would lock the same mutex again. After a null `queue`, the
// next request creates a fresh one.
std::shared_ptr<MainQueue> setMainQueue(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(globalMutex());
    auto previous = std::move(globalQueue());
    globalQueue() = std::move(queue);
    return previous;
}

#ifndef NDEBUG
void assertOnMainQueue(const SourceLocation& where) {
    if (mainQueue().isCurrentThread()) return;
    std::fprintf(stderr, "%s:%u: %s runs off the main queue's thread\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name());
    std::abort();
}
#endif

}  // namespace tavelo::rt
