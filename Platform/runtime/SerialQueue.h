#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavelo::rt {

// A worker thread that runs work items one at a time in submission order.
// The thread starts with the first work item: a queue that is never used costs
// no thread. Destruction runs what is already queued, then joins.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs work on the queue and waits for it (must not be called from the queue).
    void sync(const std::function<void()>& work);
    bool isCurrentThread() const { return std::this_thread::get_id() == id_.load(); }
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;  // guarded by mutex_
    std::atomic<std::thread::id> id_{};
};

}  // namespace tavelo::rt
