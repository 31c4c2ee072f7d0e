#pragma once
// The Qt set-up the panel's view tests and benchmarks share: a QApplication with
// the Fusion style and the main queue driven by its loop, as the program runs the
// panel, drawn offscreen with the software scene graph unless asked otherwise.

#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/QtMainQueueDriver.h"

#include <QApplication>
#include <QQuickStyle>

#include <cstdlib>
#include <memory>

namespace tavelo::test {

enum class Screen {
    offscreen,
    // The X display where DISPLAY names one (under scripts/desktop), else offscreen.
    displayWhenSet,
};

// Offscreen with the software scene graph; a platform or backend the environment
// names stays. Call it before the application is made.
inline void drawOffscreenInSoftware(Screen screen = Screen::offscreen) {
    if (screen == Screen::offscreen || !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
}

class PanelApplication {
public:
    PanelApplication(int& argc, char** argv) : queue_(installMainQueue()), app_(fusionStyled(argc), argv), driver_(queue_) {}
    PanelApplication(const PanelApplication&) = delete;
    PanelApplication& operator=(const PanelApplication&) = delete;

    QApplication& app() { return app_; }

private:
    static std::shared_ptr<rt::MainQueue> installMainQueue() {
        auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
        rt::setMainQueue(queue);
        return queue;
    }
    // The style is chosen before the application exists.
    static int& fusionStyled(int& argc) {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return argc;
    }

    std::shared_ptr<rt::MainQueue> queue_;
    QApplication app_;
    ui::QtMainQueueDriver driver_;
};

}  // namespace tavelo::test
