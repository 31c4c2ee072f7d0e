// The station editor of the real panel (DesktopShell, EditFavoriteSheet and its
// QML) on a favorite with many streams, offscreen with the software scene
// graph unless QT_QPA_PLATFORM says otherwise. For each count it times, on the
// main thread: opening the editor until it has drawn, one keystroke's edit of a
// middle row, a probe result arriving for the stored favorite, and Save until
// the list is back. The streams' URLs use a scheme the probe refuses at once,
// so no network is involved. Prints one line per count:
//   streams=N open_ms=… type_ms=… stored_change_ms=… save_ms=…
// Goal: each grows in proportion to N (10,000 streams within a few seconds).
//
//   bench_editor_streams [count ...]   (default 1000 2000 5000 10000)

#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "tests/support/PanelApplication.h"
#include "tests/support/StandInModels.h"

#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace tavelo;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs Qt's loop until done() holds (and once more), or `bound` passes.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(600)) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::stoul(argv[i]));
    if (counts.empty()) counts = {1000, 2000, 5000, 10000};
    if (test::usePrivateHome("tavelo-editor-bench").empty()) return 1;
    test::drawOffscreenInSoftware();
    test::PanelApplication panel(argc, argv);

    test::StandInModels models;
    DesktopShell::Options options;
    options.useTray = false;
    DesktopShell shell(models.favorites, models.player, models.settings, options);
    shell.showPanel();
    runUntil([] { return true; });
    std::uint64_t frames = 0;
    QObject::connect(&shell.window(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    const auto drawn = [&]() -> std::function<bool()> {
        const auto before = frames;
        return [&frames, before] { return frames > before; };
    };

    for (const std::size_t count : counts) {
        Station station = test::manyStreamsStation(count);
        models.favorites->setFavorites({station});
        runUntil([] { return true; });

        auto start = Clock::now();
        std::function<bool()> frame = drawn();
        shell.controller().editFavorite(0);
        runUntil([&] { return shell.controller().content() == "editor" && frame(); });
        const double open = msSince(start);

        start = Clock::now();
        frame = drawn();
        shell.editor().setStreamURL(static_cast<int>(count / 2), QStringLiteral("rtsp://127.0.0.1:1/typed"));
        runUntil(frame);
        const double type = msSince(start);

        (*station.catalogStreams)[1].bitrate = 256;
        start = Clock::now();
        frame = drawn();
        models.favorites->replaceFavorite(station);
        runUntil(frame);
        const double storedChange = msSince(start);

        start = Clock::now();
        shell.editor().save();
        runUntil([&] { return shell.controller().content() != "editor"; });
        const double save = msSince(start);

        std::printf("streams=%zu open_ms=%.0f type_ms=%.0f stored_change_ms=%.0f save_ms=%.0f\n", count, open, type,
                    storedChange, save);
        std::fflush(stdout);
    }
    return 0;
}
