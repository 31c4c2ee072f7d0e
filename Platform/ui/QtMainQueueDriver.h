#pragma once

#include "Platform/runtime/MainQueue.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

namespace tavelo::ui {

// Drains the runtime's main queue from Qt's event loop, so posted work, timers
// and Qt events share one thread and one order. Create it on the GUI thread
// after the QCoreApplication.
class QtMainQueueDriver : public QObject {
public:
    explicit QtMainQueueDriver(std::shared_ptr<rt::MainQueue> queue);
    ~QtMainQueueDriver() override;

private:
    void scheduleDrain();
    void drain();

    std::shared_ptr<rt::MainQueue> queue_;
    QTimer timer_;
    std::atomic<bool> drainPending_{false};
};

}  // namespace tavelo::ui
