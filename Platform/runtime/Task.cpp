/*
 * Suspends and resumes main-queue coroutines so that each wait is resumed at most once. An awaiter
 * wraps the innermost and outermost handles in a Suspension held by a queued callback or timer,
 * which claims it and resumes the leaf. The task's state is installed per thread around that
 * resumption, which is where later awaits find it. cancel() sets a flag, then runs the hook left
 * by the pending wait.
 */
#include "Platform/runtime/Task.h"

namespace tavelo::rt {
namespace detail {

CurrentTask& currentTask() {
    thread_local CurrentTask current;
    return current;
}

void resumeWithState(const std::shared_ptr<TaskState>& state, std::coroutine_handle<> root,
                     std::coroutine_handle<> leaf) {
    auto& current = currentTask();
    // Restored afterwards so that a resumption nested in another coroutine's run leaves the outer
    // task current.
    CurrentTask saved = current;
    current.state = state;
    current.root = root;
    leaf.resume();
    current = std::move(saved);
}

Suspension::~Suspension() {
    // Never resumed: the wait can no longer end, so free the whole coroutine chain.
    if (!ran_.load() && root_) root_.destroy();
}

bool Suspension::resumeOnMain(const std::shared_ptr<Suspension>& self) {
    if (!claim()) return false;
    mainQueue().post([self] { self->run(); });
    return true;
}

void Suspension::resumeNow() {
    if (claim()) run();
}

void Suspension::run() {
    if (ran_.exchange(true)) return;
    {
        std::lock_guard lock(state_->mutex);
        // Cleared before resuming, because the coroutine may install a new hook at its next wait.
        state_->onCancel = nullptr;
    }
    resumeWithState(state_, root_, leaf_);
}

}  // namespace detail

Task Task::promise_type::get_return_object() { return Task(state); }

void Task::promise_type::StartAwaiter::await_suspend(std::coroutine_handle<promise_type> h) const {
    // At the start the coroutine is both leaf and root of its chain.
    auto suspension = std::make_shared<detail::Suspension>(h.promise().state, h, h);
    mainQueue().post([suspension] { suspension->resumeNow(); });
}

void Task::cancel() const {
    if (!state_) return;
    // Set before the hook is taken; SleepAwaiter installs its hook before rereading the flag, so
    // at least one side notices the other.
    state_->cancelled = true;
    std::function<void()> hook;
    {
        std::lock_guard lock(state_->mutex);
        hook = std::move(state_->onCancel);
        state_->onCancel = nullptr;
    }
    if (hook) hook();
}

bool Task::isCurrentCancelled() {
    const auto& current = detail::currentTask();
    return current.state && current.state->cancelled.load();
}

bool SleepAwaiter::await_ready() const {
    const auto& current = detail::currentTask();
    if (current.state && current.state->cancelled.load()) return true;
    return duration_ <= Duration::zero();
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
    auto& current = detail::currentTask();
    state_ = current.state;
    auto suspension = std::make_shared<detail::Suspension>(current.state, h, current.root);
    auto timer = mainQueue().postAfter(duration_, [suspension] { suspension->resumeNow(); }, kind_);
    if (!state_) return true;
    // The suspension owns the task state, which owns this hook; a strong pointer here would close
    // a cycle.
    std::weak_ptr<detail::Suspension> weak = suspension;
    {
        std::lock_guard lock(state_->mutex);
        state_->onCancel = [weak, timer] {
            timer.cancel();
            if (auto s = weak.lock()) s->resumeOnMain(s);
        };
    }
    // A cancel that raced with registering the hook still ends the wait.
    if (state_->cancelled.load()) {
        std::function<void()> hook;
        {
            std::lock_guard lock(state_->mutex);
            hook = std::move(state_->onCancel);
            state_->onCancel = nullptr;
        }
        if (hook) hook();
    }
    return true;
}

bool SleepAwaiter::await_resume() const {
    const auto& current = detail::currentTask();
    // Decided by the flag, not by what woke the coroutine: a cancel arriving after the timer fired
    // but before this line still gives false.
    return !(current.state && current.state->cancelled.load());
}

void YieldAwaiter::await_suspend(std::coroutine_handle<> h) {
    auto& current = detail::currentTask();
    auto suspension = std::make_shared<detail::Suspension>(current.state, h, current.root);
    mainQueue().post([suspension] { suspension->resumeNow(); });
}

}  // namespace tavelo::rt
