// The panel on a real X server; run it on the desktop of scripts/desktop:
//
//   scripts/desktop -- build/dev/bench/panel_open/bench_panel_open [--opens N] [--favorites N] [--seconds S] [--breakdown] [--logo-pixels P]
//
// 1. Opens the panel with 300 favorites (each with a logo of P pixels a side, with
//    --logo-pixels) again and again and prints the time from show to the first
//    rendered frame, and the PSS once hidden:
//      opens=N favorites=N logo_pixels=P create_and_first_frame_ms=… p50_ms=… p95_ms=… max_ms=… hidden_pss_mib=…
// 2. Runs the real program playing a station from a local Icecast, and a bare
//    Qt Quick Controls window process of the same kind (this program with --bare:
//    a QApplication, the Fusion style, the program's scene graph backend, a window
//    shown once and hidden), and prints for each its main thread's wake-ups a
//    second and its PSS, with the panel never shown and hidden after one show:
//      program_never_shown_wakeups_per_s=… program_hidden_wakeups_per_s=… program_hidden_all_threads_wakeups_per_s=…
//      program_pss_mib=… bare_wakeups_per_s=… bare_pss_mib=… pss_ratio=… (PSS of both taken together,
//      the median of five) program_never_shown_private_mib=… program_private_mib=… bare_private_mib=…
//    The program plays while the bare process does not: the program's PSS less
//    its PSS headless with the same station (program_headless_pss_mib) is what
//    its desktop face costs, beside the bare process's (panel_over_bare).
// 3. Plays the same station with mpv and with playbin, each alone, and prints
//    their PSS (the median of five samples) beside the program's:
//      mpv_pss_mib=… playbin_pss_mib=… never_shown_over_mpv=… shown_once_over_mpv=…
// Goals: hidden, ≤ 5 main-thread wake-ups a second and PSS ≤ 1.3× the bare
// process; after the panel was shown once, PSS ≤ 1.5× the reference player.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/image/Image.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PanelApplication.h"
#include "tests/support/StandInModels.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavelo;
using namespace std::chrono_literals;

namespace {

// The scene graph backend the program takes: the software renderer unless
// QT_QUICK_BACKEND names another (as Tavelo/shell/main.cpp chooses).
void useProgramBackend() {
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// A window with a rectangle, a label and a button of Qt Quick Controls (Fusion),
// in a QApplication with the program's backend, shown once and hidden: the
// floor any such program pays.
int bare(int argc, char** argv) {
    useProgramBackend();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    const std::filesystem::path qml = std::filesystem::temp_directory_path() / ("bare-" + std::to_string(::getpid()) + ".qml");
    std::ofstream(qml) << "import QtQuick\nimport QtQuick.Controls\n"
                          "Rectangle { color: \"#f3f3f5\"\n"
                          "  Column { anchors.centerIn: parent; Label { text: \"Bare\" } Button { text: \"Press\" } } }\n";
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(qml.string())));
    std::filesystem::remove(qml);
    view.resize(390, 690);
    view.show();
    QElapsedTimer t;
    t.start();
    bool framed = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { framed = true; });
    while (!framed && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    view.hide();
    return QApplication::exec();
}

// Switches and PSS of a running process.
long switchesOf(const std::string& status) {
    std::ifstream in(status);
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}
long mainThreadSwitches(pid_t pid) {
    return switchesOf("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
}
long allThreadSwitches(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        total += switchesOf((task.path() / "status").string());
    return total;
}
// A field of /proc/PID/smaps_rollup in MiB ("Pss", "Pss_Anon", "Pss_File").
double rollupMib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.substr(field.size() + 1).c_str()) / 1024.0;
    return 0;
}
double pssMib(pid_t pid) { return rollupMib(pid, "Pss"); }
// The median of five PSS samples a second apart.
double medianPssMib(pid_t pid) {
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::seconds(1));
        samples.push_back(pssMib(pid));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// PSS in KiB by mapping name ("[heap]", "" for anonymous, a file's path).
std::map<std::string, double> pssByMapping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, double> found;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space) {  // "start-end perms offset dev inode  name"
            std::istringstream fields(line);
            std::string skip;
            for (int i = 0; i < 5; ++i) fields >> skip;
            name.clear();  // an anonymous mapping has none
            std::getline(fields >> std::ws, name);
        } else if (line.rfind("Pss:", 0) == 0) {
            found[name] += std::atof(line.c_str() + 4);
        }
    }
    return found;
}
// Where a mapping's memory belongs, for the breakdown.
std::string kindOf(const std::string& name) {
    auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (name == TAVELO_PROGRAM) return "the program's own code";
    if (has("QtQml")) return "QML script heap and stack";
    if (has("memfd:pulseaudio")) return "PulseAudio buffers";
    if (name.empty() || name == "[heap]" || name.rfind("[anon", 0) == 0) return "heap and anonymous";
    if (name.rfind("[stack", 0) == 0) return "stacks";
    if (has("/dri/") || has("libgallium") || has("libLLVM") || has("mesa") || has("libglapi") || has("/dev/dri") || has("libdrm"))
        return "GL driver (Mesa, LLVM)";
    if (has("libicu")) return "ICU";
    if (has("libQt6") || has("/qt6/")) return "Qt libraries and plug-ins";
    if (has("libgst") || has("gstreamer")) return "GStreamer";
    if (has("libav") || has("libsw") || has("libpostproc")) return "FFmpeg";
    if (has("/fonts/") || has(".ttf") || has(".otf")) return "fonts";
    if (has(".qmlc") || has("qmlcache")) return "QML caches";
    if (has(".so")) return "other libraries";
    if (name.rfind("/memfd:", 0) == 0 || name.rfind("/SYSV", 0) == 0 || name.rfind("/dev/shm", 0) == 0) return "X and other shared buffers";
    return "other files";
}
// The breakdown of the program's and the bare process's PSS, and the mappings
// that make most of the difference.
void printBreakdown(pid_t program, pid_t bare) {
    const auto ours = pssByMapping(program), theirs = pssByMapping(bare);
    std::map<std::string, std::pair<double, double>> kinds;
    double onlyOurs = 0;
    for (const auto& [name, kib] : ours) {
        kinds[kindOf(name)].first += kib;
        if (!theirs.contains(name) && name.find(".so") != std::string::npos) onlyOurs += kib;
    }
    for (const auto& [name, kib] : theirs) kinds[kindOf(name)].second += kib;
    std::printf("%-28s %9s %9s\n", "pss_mib", "program", "bare");
    for (const auto& [kind, both] : kinds) std::printf("%-28s %9.1f %9.1f\n", kind.c_str(), both.first / 1024, both.second / 1024);
    std::printf("%-28s %9.1f\n", "libraries bare does not map", onlyOurs / 1024);
    std::vector<std::pair<double, std::string>> gaps;
    for (const auto& [name, kib] : ours) {
        const auto other = theirs.find(name);
        gaps.emplace_back(kib - (other == theirs.end() ? 0 : other->second), name.empty() ? "(anonymous)" : name);
    }
    std::sort(gaps.rbegin(), gaps.rend());
    for (std::size_t i = 0; i < std::min<std::size_t>(gaps.size(), 20); ++i)
        std::printf("  +%7.1f KiB %s\n", gaps[i].first, gaps[i].second.c_str());
}
struct Rates {
    double main = 0, all = 0;
};
Rates wakeups(pid_t pid, int seconds) {
    const long main0 = mainThreadSwitches(pid), all0 = allThreadSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return {static_cast<double>(mainThreadSwitches(pid) - main0) / seconds,
            static_cast<double>(allThreadSwitches(pid) - all0) / seconds};
}

std::string run(const std::vector<std::string>& argv) {
    const std::string out = std::filesystem::temp_directory_path() / ("bench-run-" + std::to_string(::getpid()));
    test::ChildOptions options;
    options.stdoutPath = out;
    test::runChild(argv, options);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return text;
}
bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}
// Whether the program's panel window is mapped.
bool panelViewable() {
    const std::string tree = run({"xwininfo", "-root", "-tree"});
    const auto at = tree.find("\"Tavelo\": (\"");
    if (at == std::string::npos) return false;
    const auto start = tree.rfind("0x", at);
    return run({"xwininfo", "-id", tree.substr(start, tree.find(' ', start) - start)}).find("IsViewable") != std::string::npos;
}

int openTimes(int argc, char** argv, int opens, int count, int logoPixels) {
    useProgramBackend();
    test::PanelApplication panel(argc, argv);

    test::StandInModels models;
    std::vector<Station> list;
    // Each station's own logo of logoPixels a side, in the image cache's folder.
    std::string logo;
    if (logoPixels > 0) {
        auto canvas = image::Image::transparentCanvas(logoPixels, logoPixels);
        for (int y = 0; y < logoPixels; y += 3)
            for (int x = 0; x < logoPixels; x += 5) canvas->setPixel(x, y, 200, (x * 7) % 255, (y * 3) % 255, 255);
        const auto bytes = *canvas->encode("png");
        logo.assign(bytes.begin(), bytes.end());
    }
    for (int i = 0; i < count; ++i) {
        Station s;
        s.id = Uuid::random();
        s.name = "Station number " + std::to_string(i) + " with a name long enough to fade out at the end";
        s.streamURL = "http://127.0.0.1:1/" + std::to_string(i);
        if (!logo.empty()) {
            s.favicon = "http://127.0.0.1:1/logo-" + std::to_string(i) + ".png";
            std::ofstream(ImageCache::shared().diskFileURL(*s.favicon), std::ios::binary) << logo;
        }
        list.push_back(s);
    }
    models.favorites->setFavorites(list);
    models.player->setCurrentStation(list.empty() ? std::nullopt : std::optional<Station>(list[0]));

    DesktopShell::Options options;
    options.useTray = false;
    QElapsedTimer creation;
    creation.start();
    DesktopShell shell(models.favorites, models.player, models.settings, options);
    auto& window = shell.window();
    bool firstFrame = false;
    auto first = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { firstFrame = true; });
    shell.showPanel();
    while (!firstFrame && creation.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double createMs = static_cast<double>(creation.nsecsElapsed()) / 1e6;
    QObject::disconnect(first);
    window.hide();
    QCoreApplication::processEvents();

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
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
    // Every row's logo loaded (or 5 s), then hidden and given back.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < (logo.empty() ? 500 : 5000)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("opens=%d favorites=%d logo_pixels=%d create_and_first_frame_ms=%.1f p50_ms=%.2f p95_ms=%.2f max_ms=%.2f "
                "hidden_pss_mib=%.1f\n",
                opens, count, logoPixels, createMs, at(0.5), at(0.95), times.back(), pssMib(::getpid()));
    return 0;
}

int idleCost(const char* self, int seconds, bool breakdown) {
    test::IcecastRig rig;
    if (!rig.started() || !rig.feedMp3("/tone.mp3", 440) || !rig.waitForMount("/tone.mp3")) {
        std::fprintf(stderr, "bench_panel_open: Icecast could not start: %s\n", rig.failure().c_str());
        return 1;
    }
    const std::string log = std::string(std::getenv("HOME")) + "/program.log";
    test::ChildOptions options;
    options.stdoutPath = log;
    options.stderrToStdout = true;
    pid_t program = test::startChild({TAVELO_PROGRAM, "tavelo://play?name=Bench&url=" + rig.url("/tone.mp3")}, options);
    if (!waitFor([] { return run({"playerctl", "-p", "tavelo", "status"}) == "Playing\n"; }, 30s)) {
        std::fprintf(stderr, "bench_panel_open: the program never played (log: %s)\n", log.c_str());
        test::endChild(program);
        return 1;
    }
    std::this_thread::sleep_for(3s);
    const Rates neverShown = wakeups(program, seconds);
    auto privateMib = [](pid_t pid) { return rollupMib(pid, "Private_Clean") + rollupMib(pid, "Private_Dirty"); };
    const double neverShownPss = medianPssMib(program), neverShownPrivate = privateMib(program);

    // One show and hide, as a second start does each.
    test::ChildOptions second = options;
    second.stdoutPath = log + ".second";
    test::runChild({TAVELO_PROGRAM}, second);
    const bool shown = waitFor(panelViewable, 20s);
    std::this_thread::sleep_for(1s);
    const double shownPss = pssMib(program);
    test::runChild({TAVELO_PROGRAM}, second);
    const bool hidden = waitFor([] { return !panelViewable(); }, 20s);
    if (!shown || !hidden) std::fprintf(stderr, "bench_panel_open: the panel did not show and hide\n");
    std::this_thread::sleep_for(3s);
    const Rates hiddenRates = wakeups(program, seconds);
    const double hiddenPss = medianPssMib(program);

    pid_t bareProcess = test::startChild({self, "--bare"});
    std::this_thread::sleep_for(4s);
    const Rates bareRates = wakeups(bareProcess, seconds);
    // Both at once, five times: a library page's share moves with every other
    // process on the machine that maps it. The median pair by ratio.
    std::vector<std::pair<double, double>> pairs;
    for (int i = 0; i < 5; ++i) {
        if (i) std::this_thread::sleep_for(1s);
        pairs.emplace_back(pssMib(program), pssMib(bareProcess));
    }
    std::sort(pairs.begin(), pairs.end(), [](auto a, auto b) { return a.first / a.second < b.first / b.second; });
    const auto [programPss, barePss] = pairs[pairs.size() / 2];
    std::printf("program_never_shown_wakeups_per_s=%.1f program_hidden_wakeups_per_s=%.1f "
                "program_hidden_all_threads_wakeups_per_s=%.1f program_pss_mib=%.1f program_pss_anon_mib=%.1f "
                "program_never_shown_pss_mib=%.1f program_shown_pss_mib=%.1f bare_wakeups_per_s=%.1f bare_pss_mib=%.1f bare_pss_anon_mib=%.1f pss_ratio=%.2f "
                "program_never_shown_private_mib=%.1f program_private_mib=%.1f bare_private_mib=%.1f\n",
                neverShown.main, hiddenRates.main, hiddenRates.all, programPss, rollupMib(program, "Pss_Anon"), neverShownPss, shownPss,
                bareRates.main, barePss, rollupMib(bareProcess, "Pss_Anon"), barePss > 0 ? programPss / barePss : 0.0,
                neverShownPrivate, privateMib(program), privateMib(bareProcess));
    if (breakdown) printBreakdown(program, bareProcess);
    test::endChild(bareProcess);
    test::endChild(program, 10s);

    // The same station played headless by the program, then by mpv and by
    // playbin, each alone and measured alike.
    const std::string url = rig.url("/tone.mp3");
    auto alonePss = [&](const std::vector<std::string>& argv, const test::ChildOptions& how) {
        pid_t player = test::startChild(argv, how);
        std::this_thread::sleep_for(8s);
        const double pss = test::childExited(player) ? 0.0 : medianPssMib(player);
        test::endChild(player, 10s);
        return pss;
    };
    test::ChildOptions headless = options;
    headless.stdoutPath = log + ".headless";
    headless.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const double headlessPss = alonePss({TAVELO_PROGRAM, "tavelo://play?name=Bench&url=" + url}, headless);
    const double mpvPss = alonePss({"mpv", "--no-config", "--no-video", "--ao=pulse", url}, {});
    const double playbinPss =
        alonePss({"gst-launch-1.0", "playbin", "uri=" + url, "audio-sink=pulsesink", "video-sink=fakesink"}, {});
    const double panelOnly = programPss - headlessPss;
    std::printf("program_headless_pss_mib=%.1f program_never_shown_alone_pss_mib=%.1f program_hidden_alone_pss_mib=%.1f "
                "panel_over_bare=%.2f mpv_pss_mib=%.1f playbin_pss_mib=%.1f headless_over_mpv=%.2f "
                "never_shown_over_mpv=%.2f shown_once_over_mpv=%.2f\n",
                headlessPss, neverShownPss, hiddenPss, barePss > 0 ? panelOnly / barePss : 0.0, mpvPss, playbinPss,
                mpvPss > 0 ? headlessPss / mpvPss : 0.0, mpvPss > 0 ? neverShownPss / mpvPss : 0.0,
                mpvPss > 0 ? hiddenPss / mpvPss : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "--bare")) return bare(argc, argv);
    int opens = 50, count = 300, seconds = 10, logoPixels = 0;
    bool breakdown = false;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (!std::strcmp(argv[i], "--breakdown")) breakdown = true;
        else if (valued && !std::strcmp(argv[i], "--opens")) opens = std::max(1, std::atoi(argv[++i]));
        else if (valued && !std::strcmp(argv[i], "--favorites")) count = std::max(0, std::atoi(argv[++i]));
        else if (valued && !std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[++i]));
        else if (valued && !std::strcmp(argv[i], "--logo-pixels")) logoPixels = std::clamp(std::atoi(argv[++i]), 0, 800);
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_panel_open: run it on an X desktop: scripts/desktop -- %s\n", argv[0]);
        return 2;
    }
    const std::string home = test::usePrivateHome("tavelo-bench");
    if (home.empty()) return 1;
    // The scene graph's backend is the environment's (QT_QUICK_BACKEND=software
    // for the software one), the same for the program and the bare process.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    // The open times in a child, so its memory does not count against the program's run.
    if (pid_t child = ::fork(); child == 0) {
        const int result = openTimes(argc, argv, opens, count, logoPixels);
        std::fflush(stdout);
        ::_exit(result);
    } else {
        int s = 0;
        ::waitpid(child, &s, 0);
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 1;
    }
    std::fflush(stdout);
    if (status == 0) status = idleCost(argv[0], seconds, breakdown);
    std::filesystem::remove_all(home);
    return status;
}
