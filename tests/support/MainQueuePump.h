#pragma once

// Waits for work that arrives from other threads (network, audio) by draining the
// virtual-time main queue until a condition holds. The bound is real time, and
// only guards against a hung test: virtual time does not move while it waits.

#include "Platform/runtime/VirtualTime.h"

#include <chrono>
#include <functional>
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

}  // namespace tavelo::test
