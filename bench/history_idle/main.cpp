// The History tab left open: the CPU the process spends while nobody touches
// it, over a store of N songs (more than a page, so that a load-more row waits
// below the first page), with the list at its top and scrolled to its end.
// Offscreen (software scene graph) by default; under scripts/desktop on a real
// X server when DISPLAY is set and QT_QPA_PLATFORM is not.
//
//   bench_history_idle [--entries N] [--seconds S]
//
// Prints: entries=N seconds=S cpu_cores_top=… cpu_cores_end=… rows_end=…
// Goal: both ≈ 0 (under 0.02 cores): an idle tab draws nothing.

#include "Platform/ui/PanelWindow.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "tests/support/PanelApplication.h"
#include "tests/support/StandInModels.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>

using namespace tavelo;

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The event loop for `seconds` (asleep while nothing happens), or until `until` holds.
void run(double seconds, const std::function<bool()>& until = {}) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    QTimer poll;
    if (until) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (until()) loop.quit();
        });
        poll.start(20);
    }
    loop.exec();
}

QQuickItem* find(QQuickItem* root, const QString& name) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name && child->isVisible()) return child;
        if (QQuickItem* found = find(child, name)) return found;
    }
    return nullptr;
}

// The CPU share of the process over `seconds` of the event loop, nothing touched.
double idleCores(double seconds) {
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (cpuSeconds() - before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    int entries = 250;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries")) entries = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    }
    test::drawOffscreenInSoftware(test::Screen::displayWhenSet);
    const std::filesystem::path home = test::usePrivateHome("tavelo-history-idle");
    if (home.empty()) return 1;
    test::PanelApplication panel(argc, argv);
    {
        test::StandInModels models;
        models.settings.set("songHistoryEnabled", true);
        auto history = makeSongHistoryContainer(home / "store");
        auto& context = history->mainContext();
        context.database().exec("BEGIN");
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < entries; ++i) {
            SongHistoryEntry e;
            e.title = "Song " + std::to_string(i);
            e.artist = "Artist " + std::to_string(i % 9);
            e.stationName = "Radio " + std::to_string(i % 4);
            e.timestamp = now - std::chrono::minutes(1 + 7 * i);
            context.insert(e);
        }
        context.database().exec("COMMIT");
        DesktopShell::Options options;
        options.history = history;
        options.useTray = false;
        DesktopShell shell(models.favorites, models.player, models.settings, options);
        shell.showPanel();
        shell.controller().selectTab(static_cast<int>(MacPanelTab::history));
        QQuickItem* list = nullptr;
        run(10, [&] { return (list = find(shell.window().contentItem(), QStringLiteral("historyList"))) &&
                             list->property("count").toInt() > 0; });
        if (!list) {
            std::fprintf(stderr, "the History list did not show\n");
            return 1;
        }
        run(2);  // the first page settles
        const double top = idleCores(seconds);
        // To the end, a page at a time, as scrolling does.
        for (int step = 0; step < 10000 && !list->property("atYEnd").toBool(); ++step) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            run(0.05);
        }
        run(2);
        const double end = idleCores(seconds);
        std::printf("entries=%d seconds=%.0f cpu_cores_top=%.3f cpu_cores_end=%.3f rows_end=%d\n", entries, seconds, top,
                    end, list->property("count").toInt());
    }
    std::filesystem::remove_all(home);
    return 0;
}
