#include "Platform/ui/QtMainQueueDriver.h"

#include <QMetaObject>

#include <chrono>

namespace tavelo::ui {

QtMainQueueDriver::QtMainQueueDriver(std::shared_ptr<rt::MainQueue> queue) : queue_(std::move(queue)) {
    queue_->bindToCurrentThread();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
    // Called from any thread: one queued drain at a time is enough.
    queue_->setWakeHandler([this] { scheduleDrain(); });
    scheduleDrain();
}

QtMainQueueDriver::~QtMainQueueDriver() { queue_->setWakeHandler(nullptr); }

void QtMainQueueDriver::scheduleDrain() {
    if (drainPending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

void QtMainQueueDriver::drain() {
    drainPending_ = false;
    queue_->drainReady();
    if (auto next = queue_->timeUntilNextTimer()) {
        using namespace std::chrono;
        // Round up so that the timer never fires before the deadline.
        const auto ms = duration_cast<milliseconds>(*next + milliseconds(1) - nanoseconds(1));
        timer_.start(static_cast<int>(std::min<milliseconds::rep>(ms.count(), 24LL * 3600 * 1000)));
    } else {
        timer_.stop();
    }
}

}  // namespace tavelo::ui
