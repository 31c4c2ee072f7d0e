#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace tavelo::rt {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

// Which clock a deadline is measured on. The continuous clock keeps counting
// while the machine sleeps; the monotonic one does not.
enum class ClockKind { monotonic, continuous };

// All time the application reads comes from one injectable clock, so tests run
// the same code in virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Duration monotonicNow() const = 0;
    virtual Duration continuousNow() const = 0;
    virtual WallTime wallNow() const = 0;

    Duration now(ClockKind kind) const {
        return kind == ClockKind::monotonic ? monotonicNow() : continuousNow();
    }
};

// CLOCK_MONOTONIC, CLOCK_BOOTTIME and the system clock.
class SystemClock final : public Clock {
public:
    Duration monotonicNow() const override;
    Duration continuousNow() const override;
    WallTime wallNow() const override;
};

// Virtual time for tests. Starts at an arbitrary fixed point; only advance() and
// suspend() move it.
class ManualClock final : public Clock {
public:
    ManualClock();
    Duration monotonicNow() const override;
    Duration continuousNow() const override;
    WallTime wallNow() const override;

    void advance(Duration d);
    // The machine sleeps for d: the continuous and wall clocks move, the monotonic one does not.
    void suspend(Duration d);
    void setWallNow(WallTime t);

private:
    mutable std::mutex mutex_;
    Duration monotonic_;
    Duration continuous_;
    WallTime wall_;
};

std::shared_ptr<Clock> systemClock();

}  // namespace tavelo::rt
