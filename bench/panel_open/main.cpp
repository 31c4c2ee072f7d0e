// Opens the panel with 300 favorites again and again (offscreen, software scene
// graph) and prints the time from show to the first rendered frame and the
// memory the process grew by:
//
//   opens=N favorites=N create_and_first_frame_ms=… p50_ms=… p95_ms=… max_ms=… rss_growth_mb=…
//
// usage: bench_panel_open [--opens N] [--favorites N]

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "tests/support/StandInModels.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickStyle>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tavelo;

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int opens = 50, count = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--opens")) opens = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--favorites")) count = std::max(0, std::atoi(argv[i + 1]));
    }
    const std::string home = test::usePrivateHome("tavelo-bench");
    if (home.empty()) return 1;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);

    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    rt::setMainQueue(queue);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    ui::QtMainQueueDriver driver(queue);

    test::StandInModels models;
    auto& settings = models.settings;
    auto favorites = models.favorites;
    auto player = models.player;
    std::vector<Station> list;
    for (int i = 0; i < count; ++i) {
        Station s;
        s.id = Uuid::random();
        s.name = "Station number " + std::to_string(i) + " with a name long enough to fade out at the end";
        s.streamURL = "http://127.0.0.1:1/" + std::to_string(i);
        list.push_back(s);
    }
    favorites->setFavorites(list);
    player->setCurrentStation(list.empty() ? std::nullopt : std::optional<Station>(list[0]));

    DesktopShell::Options options;
    options.useTray = false;
    // The first open includes building the QML scene.
    QElapsedTimer creation;
    creation.start();
    DesktopShell shell(favorites, player, settings, options);
    auto& window = shell.window();
    bool firstFrame = false;
    auto first = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { firstFrame = true; });
    shell.showPanel();
    while (!firstFrame && creation.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double createMs = static_cast<double>(creation.nsecsElapsed()) / 1e6;
    QObject::disconnect(first);
    window.hide();
    QCoreApplication::processEvents();

    const double before = residentMegabytes();
    std::vector<double> times;
    for (int i = 0; i < opens; ++i) {
        bool framed = false;
        auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { framed = true; });
        QElapsedTimer timer;
        timer.start();
        shell.showPanel();
        while (!framed && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QObject::disconnect(connection);
        window.hide();
        QCoreApplication::processEvents();
    }
    const double growth = residentMegabytes() - before;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
    std::printf("opens=%d favorites=%d create_and_first_frame_ms=%.1f p50_ms=%.2f p95_ms=%.2f max_ms=%.2f rss_growth_mb=%.1f\n",
                opens, count, createMs, at(0.5), at(0.95), times.back(), growth);
    std::filesystem::remove_all(home);
    return 0;
}
