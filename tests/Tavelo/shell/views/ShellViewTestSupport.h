#pragma once
// One offscreen QApplication (software scene graph) with the main queue driven
// by Qt, for the panel's view tests.

#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/QtMainQueueDriver.h"

#include <QApplication>
#include <QQuickStyle>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tavelo::test {

inline QApplication& shellViewApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    static int argc = 1;
    static char name[] = "tavelo_shell_view_tests";
    static char* argv[] = {name, nullptr};
    static auto queue = [] {
        auto q = std::make_shared<rt::MainQueue>(rt::systemClock());
        rt::setMainQueue(q);
        return q;
    }();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // Kept to the end of the process: Qt's own statics must outlive them.
    static auto* app = new QApplication(argc, argv);
    static auto* driver = new ui::QtMainQueueDriver(queue);
    (void)driver;
    return *app;
}

inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until done() holds, at most `bound` of real time (an outside peer answers).
inline bool settleUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavelo::test
