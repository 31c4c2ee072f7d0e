/*
 * Reads real time from the system's clocks, or keeps virtual time that moves when told to. The
 * real clock holds no state, while the virtual one guards three readings with one mutex, so a
 * reader never sees a half-made step. Code takes either through the Clock interface.
 */
#include "Platform/runtime/Clock.h"

#include <ctime>

namespace tavelo::rt {

namespace {
Duration readClock(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    // Both parts become nanoseconds: 2 s and 5 ns give 2,000,000,005 ns.
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}  // namespace

Duration SystemClock::monotonicNow() const { return readClock(CLOCK_MONOTONIC); }
Duration SystemClock::continuousNow() const { return readClock(CLOCK_BOOTTIME); }
WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

std::shared_ptr<Clock> systemClock() {
    // Never destroyed: workers read it while the process ends.
    static const auto& clock = *new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return clock;
}

// Both counters start equal, so their difference is the total time suspended: after suspend(5 min)
// they read 60 and 65 minutes.
ManualClock::ManualClock()
    : monotonic_(std::chrono::hours(1)),
      continuous_(std::chrono::hours(1)),
      // 2026-01-01T00:00:00Z: a fixed wall time keeps test output stable.
      wall_(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))) {}

Duration ManualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}
Duration ManualClock::continuousNow() const {
    std::lock_guard lock(mutex_);
    return continuous_;
}
WallTime ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wall_;
}
void ManualClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    monotonic_ += d;
    continuous_ += d;
    // The system clock's tick may be coarser than a nanosecond, so the conversion has to be
    // explicit.
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}
void ManualClock::suspend(Duration d) {
    std::lock_guard lock(mutex_);
    continuous_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}
void ManualClock::setWallNow(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

}  // namespace tavelo::rt
