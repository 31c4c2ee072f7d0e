#pragma once

// Waits for work that arrives from other threads (network, audio) by draining the
// virtual-time main queue until a condition holds. The bound is real time, and
// only guards against a hung test: virtual time does not move while it waits.

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/VirtualTime.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace tavelo::test {

inline bool pumpUntil(rt::VirtualTime& vt, const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        vt.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs a blocking call (a D-Bus client, a second instance) on a thread of its own
// while the main queue keeps turning, for peers that are answered on the main
// queue. The call's own time limit bounds the wait.
template <class Call>
auto callWhilePumping(rt::VirtualTime& vt, Call call) {
    auto future = std::async(std::launch::async, std::move(call));
    pumpUntil(vt, [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(60));
    return future.get();
}

// Installs a real-time main queue for a test that runs real peers end to end, and
// drives it on the test thread.
class RealTimeMainQueue {
public:
    RealTimeMainQueue() : queue_(std::make_shared<rt::MainQueue>(rt::systemClock())) {
        previous_ = rt::setMainQueue(queue_);
        queue_->bindToCurrentThread();
    }
    ~RealTimeMainQueue() {
        queue_->drainReady();
        rt::setMainQueue(previous_);
    }
    RealTimeMainQueue(const RealTimeMainQueue&) = delete;
    RealTimeMainQueue& operator=(const RealTimeMainQueue&) = delete;

    // Runs the queue until `done` holds or `bound` passes; `each` runs every turn.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                  const std::function<void()>& each = {}) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            queue_->drainReady();
            if (each) each();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::shared_ptr<rt::MainQueue> queue_;
    std::shared_ptr<rt::MainQueue> previous_;
};

}  // namespace tavelo::test
