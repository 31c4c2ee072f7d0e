#pragma once
// One offscreen QApplication (software scene graph) with the main queue driven
// by Qt, and what the panel's view tests ask of the scene and the settings.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Tavelo/favorites/FavoritesViewModel.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>
#include <QQuickStyle>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// While a test steps animation time itself, nothing waits for an animation.
inline bool& animationTimeStepped() {
    static bool stepped = false;
    return stepped;
}

// A shown panel's content moving on its spring after a change of tab or editor.
inline bool panelContentMoving() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isVisible()) continue;
        auto* content = quick->contentItem()->findChild<QQuickItem*>(QStringLiteral("content"));
        if (content && content->property("moving").toBool()) return true;
    }
    return false;
}

// Events, then the end of a content change's spring: tests click where the views come to rest.
inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!animationTimeStepped() && panelContentMoving() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Animation time that moves only when the test steps it, a frame (16 ms) at a time.
class SteppedAnimationTime : public QAnimationDriver {
public:
    SteppedAnimationTime() {
        install();
        animationTimeStepped() = true;
    }
    ~SteppedAnimationTime() override {
        animationTimeStepped() = false;
        uninstall();
    }
    // From the driver's start, as Qt's own: Qt stops it while no animation runs
    // and reads its time afresh when it starts again.
    void start() override {
        started_ = now_;
        QAnimationDriver::start();
    }
    qint64 elapsed() const override { return now_ - started_; }
    void step(int ms) {
        for (int i = 0; i < ms / 16; ++i) {
            now_ += 16;
            advance();
        }
        settle();
    }

private:
    qint64 now_ = 0;
    qint64 started_ = 0;
};

// Runs the event loop until done() holds, at most `bound` of real time (an outside peer answers).
// The bound is generous: a panel's first show compiles its views, which under the
// sanitizers on a busy machine has taken over five seconds.
inline bool settleUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The items named `name` below `root` in the visual tree (Repeater rows are not QObject children).
inline std::vector<QQuickItem*> visualChildren(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) found.push_back(child);
        for (QQuickItem* deeper : visualChildren(child, name)) found.push_back(deeper);
    }
    return found;
}

// The texts of the tooltips shown now (in pop-ups of the window's overlay).
inline std::vector<QString> shownTips(QQuickItem* root) {
    std::vector<QString> texts;
    for (QQuickItem* label : visualChildren(root, QStringLiteral("tipText")))
        if (label->isVisible()) texts.push_back(label->property("text").toString());
    return texts;
}

// The favorites as the settings file holds them, read back by a second store.
inline std::string storedFavorites(foundation::SettingsStore& settings) {
    settings.flush();
    foundation::SettingsStore reread(settings.path());
    const auto bytes = reread.data(FavoritesViewModel::kStorageKey);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace tavelo::test
