// Places the three widgets over a snapshot with three stations and logos, then
// prints
//
//   widgets=3 renderer=… rss_mb=… bare_quick_rss_mb=… rss_ratio=… (goal ≤ 1.5)
//     image_format_plugins=N
//   reloads=N <kind>_reload_to_frame_p50_ms=… p99_ms=… … (goal p99 ≤ 16)
//   unchanged_reload_all_p50_ms=… p99_ms=… unchanged_frames=N (goal 0 frames)
//   idle_seconds=S idle_main_thread_wakeups=N (goal 0)
//
// The host picks its renderer as the program does. The bare Qt Quick window is
// this program run again with --bare, drawn by the renderer the host picks, so
// that like is compared with like. Without a display everything is offscreen;
// on a desktop (scripts/desktop -- bench_widget_host) the windows are real.
//
// usage: bench_widget_host [--reloads N] [--idle SECONDS]

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Platform/ui/SymbolMap.h"
#include "Platform/widgets/WidgetExtensionLoader.h"
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "TaveloWidgetHost/WidgetHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Qt's image format plug-ins mapped in: the host's PNG logos need none.
int imageFormatPlugins() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::set<std::string> files;
    while (std::getline(maps, line))
        if (line.find("/imageformats/") != std::string::npos) files.insert(line.substr(line.find('/')));
    return static_cast<int>(files.size());
}

// Voluntary and involuntary context switches of the main thread: each is a wake-up.
long mainThreadSwitches() {
    std::ifstream status("/proc/self/task/" + std::to_string(::getpid()) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::atol(line.substr(line.find(':') + 1).c_str());
    return total;
}

const char* rendererName(const QQuickWindow& window) {
    switch (window.rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software: return "software";
    case QSGRendererInterface::OpenGL: return "opengl";
    case QSGRendererInterface::Vulkan: return "vulkan";
    default: return "other";
    }
}

void waitFrame(QQuickWindow& window) {
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
}

int bare(int argc, char** argv) {
    WidgetHost::chooseRenderer();
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(170, 170);
    auto* rect = new QQuickItem(window.contentItem());
    rect->setSize(QSizeF(170, 170));
    window.show();
    waitFrame(window);
    std::printf("%.2f %s\n", residentMegabytes(), rendererName(window));
    return 0;
}

// The bare window's resident size and renderer.
std::pair<double, std::string> bareQuick(const char* self) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {0, "none"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execl(self, self, "--bare", nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[64] = {};
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    if (n <= 0) return {0, "none"};
    char renderer[32] = {};
    double megabytes = 0;
    if (std::sscanf(buffer, "%lf %31s", &megabytes, renderer) != 2) return {0, "none"};
    return {megabytes, renderer};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 1 && !std::strcmp(argv[1], "--bare")) return bare(argc, argv);
    int reloads = 200, idleSeconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reloads")) reloads = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--idle")) idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    char home[] = "/tmp/tavelo-bench-widget-XXXXXX";
    if (!::mkdtemp(home)) return 1;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (fs::path(home) / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(home) / "data").c_str(), 1);
    const auto [bareMb, bareRenderer] = bareQuick(argv[0]);

    // Three stations with logos, one of them playing.
    const fs::path container = foundation::appdirs::sharedContainerDirectory();
    fs::create_directories(container / "logos");
    HomeWidgetSnapshot snapshot;
    const char* ids[] = {"AAAAAAAA-0000-4000-8000-000000000001", "BBBBBBBB-0000-4000-8000-000000000002",
                         "CCCCCCCC-0000-4000-8000-000000000003"};
    // Written by a child: Qt's image writer loads every format plug-in, which
    // must not count in the host's memory.
    if (const pid_t writer = ::fork(); writer == 0) {
        for (int i = 0; i < 3; ++i) {
            QImage logo(120, 120, QImage::Format_ARGB32_Premultiplied);
            logo.fill(QColor::fromHsv(i * 100, 200, 220));
            logo.save(QString::fromStdString((container / "logos" / (std::string(ids[i]) + "-tok.png")).string()));
        }
        ::_exit(0);
    } else {
        ::waitpid(writer, nullptr, 0);
    }
    for (int i = 0; i < 3; ++i) snapshot.stations.push_back({ids[i], "Station " + std::to_string(i + 1), std::string("tok")});
    snapshot.current = snapshot.stations.front();
    snapshot.playback.isPlaying = true;
    foundation::writeFileAtomically(*homeWidgetSnapshotURL(container), snapshot.encode());

    auto queue = rt::sharedMainQueue();
    QApplication app(argc, argv);
    ui::QtMainQueueDriver driver(queue);
    ui::SymbolMap::loadFont();
    WidgetPlacements placements(fs::path(home) / "widgets.json", fs::path(home) / "entry.desktop", "x");
    for (const char* kind : {"TaveloSmallWidget", "TaveloStationsWidget", "TaveloMediumWidget"})
        placements.add(kind, std::string(kind) == "TaveloMediumWidget" ? "systemMedium" : "systemSmall", 0, 0);
    std::string error;
    WidgetHost::Options options;
    options.extension = widgets::WidgetExtension::load(TAVELO_WIDGET_PLUGIN_FILE, &error);
    if (!options.extension) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    options.container = container;
    options.appId = "app.tavelo.Tavelo";
    options.placements = &placements;
    options.useSessionBus = false;
    auto host = WidgetHost::create(std::move(options), &error);
    if (!host) return 1;
    host->start();
    for (const auto& id : host->placementIDs()) waitFrame(*host->window(id));
    const double rss = residentMegabytes();
    const int formatPlugins = imageFormatPlugins();
    const std::string hostRenderer = rendererName(*host->window(host->placementIDs().front()));

    // A changed snapshot (the playing station moves on, play and pause
    // alternate) reloads every widget, as the application's signal does; each
    // widget's time runs from the reload to its next frame. Then the same bytes
    // again, which must draw nothing.
    std::map<std::string, std::vector<double>> times;
    std::vector<double> unchanged;
    int unchangedFrames = 0;
    const auto placed = host->placementIDs();
    for (int r = 0; r < reloads; ++r) {
        snapshot.current = snapshot.stations[static_cast<std::size_t>(r + 1) % snapshot.stations.size()];
        snapshot.playback.isPlaying = r % 2 == 1;
        foundation::writeFileAtomically(*homeWidgetSnapshotURL(container), snapshot.encode());
        std::map<std::string, double> swapped;
        std::vector<QMetaObject::Connection> connections;
        QElapsedTimer clock;
        for (const auto& id : placed)
            connections.push_back(QObject::connect(host->window(id), &QQuickWindow::frameSwapped, host->window(id), [&, id] {
                if (!swapped.count(id)) swapped[id] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }));
        clock.start();
        host->reloadAllTimelines();
        while (swapped.size() < placed.size() && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        for (const auto& id : placed) times[placements.find(id)->kind].push_back(swapped.count(id) ? swapped[id] : 2000.0);
        // Let the container watcher's reload of the same change pass.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        swapped.clear();
        clock.start();
        host->reloadAllTimelines();
        unchanged.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        settle.start();
        while (settle.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        unchangedFrames += static_cast<int>(swapped.size());
        for (const auto& c : connections) QObject::disconnect(c);
    }

    // Idle: nothing due until the timelines' hour is up.
    const long before = mainThreadSwitches();
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const long wakeups = mainThreadSwitches() - before - 1;  // the idle timer's own wake-up

    // Only a bare window drawn as the host draws is a fair measure.
    if (bareRenderer != hostRenderer)
        std::fprintf(stderr, "bench_widget_host: the bare window drew with %s, the host with %s\n",
                     bareRenderer.c_str(), hostRenderer.c_str());
    std::printf("widgets=3 renderer=%s rss_mb=%.1f bare_quick_rss_mb=%.1f bare_renderer=%s rss_ratio=%.2f "
                "(goal <= 1.5) image_format_plugins=%d\n",
                hostRenderer.c_str(), rss, bareMb, bareRenderer.c_str(), bareMb > 0 ? rss / bareMb : 0, formatPlugins);
    std::printf("reloads=%d", reloads);
    for (const auto& [kind, v] : times)
        std::printf(" %s_reload_to_frame_p50_ms=%.2f %s_p99_ms=%.2f", kind.c_str(), percentile(v, 0.5), kind.c_str(),
                    percentile(v, 0.99));
    std::printf("\nunchanged_reload_all_p50_ms=%.2f unchanged_reload_all_p99_ms=%.2f unchanged_frames=%d\n",
                percentile(unchanged, 0.5), percentile(unchanged, 0.99), unchangedFrames);
    std::printf("idle_seconds=%d idle_main_thread_wakeups=%ld\n", idleSeconds, std::max(0L, wakeups));
    host.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
