#pragma once

// Cancellable coroutines on the main queue.
//
//   rt::Task play() { const bool slept = co_await rt::sleep(2s); if (!slept) co_return; ... }
//   rt::Task t = play();   // starts on the main queue, after work already posted
//   t.cancel();            // a pending sleep ends at once and returns false
//
// GCC 12 miscompiles co_await inside an if condition, inside a ?: expression, and
// with a brace-initialised temporary argument (co_await f(Ctx{...})): await into a
// named local first.
//
// rt::Async<T> is an awaitable child coroutine that shares its parent's
// cancellation. rt::Promise<T>/rt::Future<T> bring results from other threads
// back to the main queue.

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/MainQueue.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavelo::rt {

namespace detail {

struct TaskState {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::function<void()> onCancel;  // set while suspended in a cancellable wait
};

// A suspended coroutine waiting to be resumed exactly once. Whoever claims it
// first resumes it on the main queue; if nobody ever does, the root frame is
// destroyed so that nothing leaks.
class Suspension {
public:
    Suspension(std::shared_ptr<TaskState> state, std::coroutine_handle<> leaf, std::coroutine_handle<> root)
        : state_(std::move(state)), leaf_(leaf), root_(root) {}
    ~Suspension();
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

    // Posts the resumption to the main queue; false if it was already claimed.
    bool resumeOnMain(const std::shared_ptr<Suspension>& self);
    // Resumes on the calling thread (which must be the main queue's).
    void resumeNow();

private:
    bool claim() { return !claimed_.exchange(true); }
    void run();

    std::shared_ptr<TaskState> state_;
    std::coroutine_handle<> leaf_;
    std::coroutine_handle<> root_;
    std::atomic<bool> claimed_{false};
    std::atomic<bool> ran_{false};
};

// The task whose coroutine is running on this thread right now.
struct CurrentTask {
    std::shared_ptr<TaskState> state;
    std::coroutine_handle<> root;
};
CurrentTask& currentTask();

void resumeWithState(const std::shared_ptr<TaskState>& state, std::coroutine_handle<> root,
                     std::coroutine_handle<> leaf);

}  // namespace detail

class Task {
public:
    struct promise_type {
        std::shared_ptr<detail::TaskState> state = std::make_shared<detail::TaskState>();
        Task get_return_object();
        // Posts the start to the main queue, after the work already queued.
        struct StartAwaiter {
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> h) const;
            void await_resume() const noexcept {}
        };
        StartAwaiter initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept {
            state->done = true;
            return {};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };

    Task() = default;
    void cancel() const;
    bool isCancelled() const { return state_ && state_->cancelled.load(); }
    bool isDone() const { return !state_ || state_->done.load(); }
    bool isValid() const { return state_ != nullptr; }

    // Whether the task running on this thread has been cancelled.
    static bool isCurrentCancelled();

private:
    explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

// Cancels a stored task when it is replaced or goes out of scope.
class ScopedTask {
public:
    ScopedTask() = default;
    ScopedTask(Task t) : task_(std::move(t)) {}  // NOLINT(google-explicit-constructor)
    ~ScopedTask() { task_.cancel(); }
    ScopedTask(ScopedTask&&) = default;
    ScopedTask& operator=(Task t) {
        task_.cancel();
        task_ = std::move(t);
        return *this;
    }
    ScopedTask& operator=(ScopedTask&& other) noexcept {
        if (this != &other) {
            task_.cancel();
            task_ = std::move(other.task_);
            other.task_ = Task();
        }
        return *this;
    }
    void cancel() {
        task_.cancel();
        task_ = Task();
    }
    const Task& get() const { return task_; }
    bool isActive() const { return task_.isValid() && !task_.isDone() && !task_.isCancelled(); }

private:
    Task task_;
};

template <class T>
class Async;

namespace detail {

template <class T>
struct AsyncPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto c = h.promise().continuation;
            return c ? c : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

}  // namespace detail

namespace detail {
template <class T, class Owner>
struct AsyncPromise : AsyncPromiseBase<T> {
    std::optional<T> value;
    Owner get_return_object() { return Owner(std::coroutine_handle<AsyncPromise>::from_promise(*this)); }
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};
template <class Owner>
struct AsyncPromise<void, Owner> : AsyncPromiseBase<void> {
    Owner get_return_object() { return Owner(std::coroutine_handle<AsyncPromise>::from_promise(*this)); }
    void return_void() noexcept {}
};
}  // namespace detail

template <class T>
class [[nodiscard]] Async {
public:
    using promise_type = detail::AsyncPromise<T, Async>;

    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async& operator=(Async&&) = delete;
    ~Async() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
        handle_.promise().continuation = parent;
        return handle_;
    }
    T await_resume() {
        if (handle_.promise().exception) std::rethrow_exception(handle_.promise().exception);
        if constexpr (!std::is_void_v<T>) return std::move(*handle_.promise().value);
    }

private:
    friend promise_type;
    explicit Async(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

// co_await sleep(d): true when the full time passed, false when the task was
// cancelled (before or during the wait; a cancelled wait ends at once).
class SleepAwaiter {
public:
    SleepAwaiter(Duration d, ClockKind kind) : duration_(d), kind_(kind) {}
    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> h);
    bool await_resume() const;

private:
    Duration duration_;
    ClockKind kind_;
    std::shared_ptr<detail::TaskState> state_;
};

inline SleepAwaiter sleep(Duration d) { return SleepAwaiter(d, ClockKind::monotonic); }
inline SleepAwaiter sleepContinuous(Duration d) { return SleepAwaiter(d, ClockKind::continuous); }

// co_await yield(): lets work posted before it run first.
class YieldAwaiter {
public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
};
inline YieldAwaiter yield() { return {}; }

namespace detail {
template <class T>
struct FutureShared {
    std::mutex mutex;
    std::optional<T> value;
    std::shared_ptr<Suspension> waiter;
};
}  // namespace detail

template <class T>
class Future;

// The producing side: set() may be called from any thread, once; the awaiting
// coroutine resumes on the main queue. A promise dropped unset resumes its
// waiter with a default-constructed value.
template <class T>
class Promise {
public:
    Promise() : shared_(std::make_shared<detail::FutureShared<T>>()), owner_(std::make_shared<Owner>(shared_)) {}

    void set(T value) const {
        std::shared_ptr<detail::Suspension> waiter;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->value) return;
            shared_->value.emplace(std::move(value));
            waiter = std::move(shared_->waiter);
        }
        if (waiter) waiter->resumeOnMain(waiter);
    }
    Future<T> future() const { return Future<T>(shared_); }

private:
    // Resolves the future when the last copy of the promise goes away unset.
    struct Owner {
        explicit Owner(std::shared_ptr<detail::FutureShared<T>> s) : shared(std::move(s)) {}
        ~Owner() {
            std::shared_ptr<detail::Suspension> waiter;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->value) return;
                shared->value.emplace();
                waiter = std::move(shared->waiter);
            }
            if (waiter) waiter->resumeOnMain(waiter);
        }
        std::shared_ptr<detail::FutureShared<T>> shared;
    };
    std::shared_ptr<detail::FutureShared<T>> shared_;
    std::shared_ptr<Owner> owner_;
};

template <class T>
class Future {
public:
    explicit Future(std::shared_ptr<detail::FutureShared<T>> shared) : shared_(std::move(shared)) {}

    bool await_ready() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->value.has_value();
    }
    // Runs `hook` when the awaiting task is cancelled during the wait (or before
    // it), on the cancelling thread; the hook should make the producer finish
    // soon (end a transfer), the wait itself still ends with the value.
    void cancelWith(std::function<void()> hook) { cancelHook_ = std::move(hook); }

    // Under one lock the awaiter either sees the value (and goes on without
    // suspending) or registers its continuation for set() to resume; the
    // suspension is made only in the second case, since a dropped, unrun
    // suspension would destroy the coroutine chain that is still running. Once
    // registered, another thread may resume and end this frame at any moment, so
    // nothing of the awaiter is touched after that.
    bool await_suspend(std::coroutine_handle<> h) {
        auto& current = detail::currentTask();
        const std::shared_ptr<detail::TaskState> state = current.state;
        const std::function<void()> hook = state ? cancelHook_ : nullptr;
        if (hook) {
            std::lock_guard lock(state->mutex);
            state->onCancel = hook;
        }
        bool registered = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->value) {
                shared_->waiter = std::make_shared<detail::Suspension>(state, h, current.root);
                registered = true;
            }
        }
        if (!hook) return registered;
        if (!registered) {
            std::lock_guard lock(state->mutex);
            state->onCancel = nullptr;
            return false;
        }
        // A cancel that came before the hook was in place still runs it, once.
        if (state->cancelled.load()) {
            std::function<void()> pending;
            {
                std::lock_guard lock(state->mutex);
                pending = std::move(state->onCancel);
                state->onCancel = nullptr;
            }
            if (pending) pending();
        }
        return true;
    }
    T await_resume() {
        std::lock_guard lock(shared_->mutex);
        return std::move(*shared_->value);
    }

private:
    std::shared_ptr<detail::FutureShared<T>> shared_;
    std::function<void()> cancelHook_;
};

}  // namespace tavelo::rt
