#pragma once

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/MainQueue.h"

#include <memory>

namespace tavelo::rt {

// Installs a main queue on a manual clock for the lifetime of the object, bound
// to the creating thread. Time moves only through advance().
class VirtualTime {
public:
    VirtualTime();
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Runs posted work and timers that are already due.
    void runUntilIdle();
    // Moves time forward by d, firing due timers in deadline order (ties in
    // creation order) and draining posted work after each.
    void advance(Duration d);
    // The machine sleeps for d (continuous and wall clocks move), then work drains.
    void suspend(Duration d);

    ManualClock& clock() { return *clock_; }
    MainQueue& queue() { return *queue_; }
    // Seconds since this object was created, on the monotonic clock.
    double elapsedSeconds() const;

private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<MainQueue> previous_;
    Duration start_;
};

}  // namespace tavelo::rt
