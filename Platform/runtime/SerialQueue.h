#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavelo::rt {

// A worker thread that runs work items one at a time in submission order.
// The thread starts with the first work item: a queue that is never used costs
// no thread. Destruction runs what is already queued, then joins; destroyed
// from one of its own work items (its last owner let go there), the thread
// runs what is queued and ends by itself.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs work on the queue and waits for it (must not be called from the queue).
    void sync(const std::function<void()>& work);
    bool isCurrentThread() const { return std::this_thread::get_id() == state_->id.load(); }
    const std::string& label() const { return label_; }

private:
    // Shared with the thread, so it outlives a queue destroyed on that thread.
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<std::function<void()>> work;
        bool stopping = false;
        std::atomic<std::thread::id> id{};
    };
    static void run(State& state);

    std::string label_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;  // guarded by state_->mutex
};

}  // namespace tavelo::rt
