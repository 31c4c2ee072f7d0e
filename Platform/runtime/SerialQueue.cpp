#include "Platform/runtime/SerialQueue.h"

#include <future>
#include <pthread.h>

namespace tavelo::rt {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    condition_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            // Thread names are limited to 15 bytes; keep the tail, which is the distinctive part.
            std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
            ::pthread_setname_np(thread_.native_handle(), name.c_str());
        }
    }
    condition_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::run() {
    id_.store(std::this_thread::get_id());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            condition_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        if (work) work();
    }
}

}  // namespace tavelo::rt
