#include "Platform/runtime/SerialQueue.h"

#include <future>
#include <pthread.h>

namespace tavelo::rt {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

SerialQueue::~SerialQueue() {
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        thread = std::move(thread_);
    }
    state_->condition.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot wait for itself: it keeps the state and ends after what is queued.
        thread.detach();
    } else {
        thread.join();
    }
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
        if (!thread_.joinable()) {
            thread_ = std::thread([state = state_] { run(*state); });
            // Thread names are limited to 15 bytes; keep the tail, which is the distinctive part.
            std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
            ::pthread_setname_np(thread_.native_handle(), name.c_str());
        }
    }
    state_->condition.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::run(State& state) {
    state.id.store(std::this_thread::get_id());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(state.mutex);
            state.condition.wait(lock, [&] { return state.stopping || !state.work.empty(); });
            if (state.work.empty()) return;
            work = std::move(state.work.front());
            state.work.pop_front();
        }
        // The item's captures go with it here, perhaps the queue's last owner.
        if (work) work();
    }
}

}  // namespace tavelo::rt
