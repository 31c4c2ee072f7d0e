#include "Platform/runtime/VirtualTime.h"

namespace tavelo::rt {

VirtualTime::VirtualTime()
    : clock_(std::make_shared<ManualClock>()), queue_(std::make_shared<MainQueue>(clock_)) {
    start_ = clock_->monotonicNow();
    previous_ = setMainQueue(queue_);
}

VirtualTime::~VirtualTime() {
    // Pending work may post while being destroyed; keep our queue installed until
    // it is gone, then restore the previous one.
    auto mine = setMainQueue(previous_);
    (void)mine;
    queue_.reset();
}

void VirtualTime::runUntilIdle() { queue_->drainReady(); }

void VirtualTime::advance(Duration d) { queue_->advanceManual(*clock_, d); }

void VirtualTime::suspend(Duration d) {
    clock_->suspend(d);
    queue_->drainReady();
}

double VirtualTime::elapsedSeconds() const {
    return std::chrono::duration<double>(clock_->monotonicNow() - start_).count();
}

}  // namespace tavelo::rt
