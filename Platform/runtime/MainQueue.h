#pragma once

#include "Platform/runtime/Cancellable.h"
#include "Platform/runtime/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#include <vector>

namespace tavelo::rt {

using Work = std::function<void()>;

// The one FIFO of the main thread: posted blocks, task starts and continuations
// all run here in posting order. post() and postAfter() may be called from any
// thread; the work runs on the thread that drives the queue.
class MainQueue {
public:
    explicit MainQueue(std::shared_ptr<Clock> clock);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    void post(Work work);
    Cancellable postAfter(Duration delay, Work work, ClockKind kind = ClockKind::monotonic);

    Clock& clock() const { return *clock_; }
    const std::shared_ptr<Clock>& sharedClock() const { return clock_; }

    // True on the thread that drives the queue.
    bool isCurrentThread() const;
    void bindToCurrentThread();

    // --- Drivers ---
    // Runs every ready item (posted work and due timers) until none is ready.
    // Returns whether anything ran.
    bool drainReady();
    // Time until the earliest pending timer is due, if any (zero when overdue).
    std::optional<Duration> timeUntilNextTimer() const;
    // Called from any thread when new work is posted or an earlier timer appears,
    // so an outside event loop can wake up and drain. Once it returns, the old
    // handler is neither running nor called again (its owner may go).
    void setWakeHandler(std::function<void()> handler);

    // The plain real-time driver for headless programs: binds to the calling
    // thread and drains until quit() is called.
    void runLoop();
    void quit();

    // Virtual-time driving (with a ManualClock): runs due timers in deadline
    // order, ties in creation order, draining posted work after each.
    void advanceManual(class ManualClock& clock, Duration d);

private:
    struct Timer {
        Duration deadline;
        ClockKind kind;
        uint64_t sequence;
        std::shared_ptr<std::atomic<bool>> cancelled;
        Work work;
    };

    bool runOnePosted();
    // Index of the timer due first (remaining time, then creation order).
    std::optional<size_t> earliestTimerLocked() const;
    Duration remainingLocked(const Timer& t) const;
    void wake();
    // Ends a post's wake: until then the queue stays (its work may already have run).
    void finishWaking();

    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Work> posted_;
    std::vector<Timer> timers_;
    uint64_t nextSequence_ = 0;
    std::thread::id thread_;
    // Held while the handler runs and while it is replaced; never with mutex_.
    std::mutex wakeMutex_;
    std::function<void()> wakeHandler_;
    bool quit_ = false;
    int waking_ = 0;  // posts still waking the queue; guarded by mutex_
};

// The process's main queue, kept for as long as the handle lives: a thread that
// posts while the queue is being replaced (a test's virtual time ending) still
// posts to a queue that is there.
class MainQueueHandle {
public:
    explicit MainQueueHandle(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

    void post(Work work) const { queue_->post(std::move(work)); }
    Cancellable postAfter(Duration delay, Work work, ClockKind kind = ClockKind::monotonic) const {
        return queue_->postAfter(delay, std::move(work), kind);
    }
    Clock& clock() const { return queue_->clock(); }
    const std::shared_ptr<Clock>& sharedClock() const { return queue_->sharedClock(); }
    bool isCurrentThread() const { return queue_->isCurrentThread(); }
    void bindToCurrentThread() const { queue_->bindToCurrentThread(); }
    bool drainReady() const { return queue_->drainReady(); }
    std::optional<Duration> timeUntilNextTimer() const { return queue_->timeUntilNextTimer(); }
    void setWakeHandler(std::function<void()> handler) const { queue_->setWakeHandler(std::move(handler)); }
    void runLoop() const { queue_->runLoop(); }
    void quit() const { queue_->quit(); }

private:
    std::shared_ptr<MainQueue> queue_;
};

// Programs install one at start; tests install a virtual-time queue through VirtualTime.
MainQueueHandle mainQueue();
std::shared_ptr<MainQueue> sharedMainQueue();
// Replaces the process's main queue; returns the previous one.
std::shared_ptr<MainQueue> setMainQueue(std::shared_ptr<MainQueue> queue);

// The sequence check of main-thread-only code: in debug builds (NDEBUG not
// defined) a call off the main queue's thread aborts, naming the caller, so a
// data race shows up in tests instead of as a rare corruption.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzzers' compiler) lacks the built-in behind std::source_location:
// there the caller goes unnamed.
struct SourceLocation {
    static constexpr SourceLocation current() noexcept { return {}; }
    constexpr const char* file_name() const noexcept { return "?"; }
    constexpr const char* function_name() const noexcept { return "?"; }
    constexpr std::uint_least32_t line() const noexcept { return 0; }
};
#endif
#ifdef NDEBUG
inline void assertOnMainQueue(const SourceLocation& = SourceLocation::current()) {}
#else
void assertOnMainQueue(const SourceLocation& where = SourceLocation::current());
#endif

inline void post(Work work) { mainQueue().post(std::move(work)); }
inline Cancellable postAfter(Duration delay, Work work) {
    return mainQueue().postAfter(delay, std::move(work));
}

// Wraps fn so that it only runs while the owner is alive.
template <class Owner, class Fn>
auto weakly(const std::shared_ptr<Owner>& owner, Fn fn) {
    return [weak = std::weak_ptr<Owner>(owner), fn = std::move(fn)](auto&&... args) {
        if (auto strong = weak.lock()) fn(*strong, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace tavelo::rt
