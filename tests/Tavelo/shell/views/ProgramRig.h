#pragma once
// The real program on the real desktop of scripts/desktop, with settings of
// the running test alone, its panel shown and driven with real keys, clicks
// and drags (xdotool).

#include "DesktopRig.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/store/Database.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/MacPanelTab.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/panel/PanelModel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::test {

// The panel's width at scale 1, and the height of its title and toolbar rows (Theme).
constexpr int kPanelWidth = 390, kTitleRow = 34, kToolbarRow = 36;

// The centre of a tab's segment in the strip of the panel at `panel` (screen
// coordinates, scale 1), for the tabs these settings show.
inline QPoint tabSegment(const QRect& panel, MacPanelTab tab, bool recent, bool history) {
    const auto tabs = visiblePanelTabs(recent, history);
    const auto metrics = tabStripMetrics(tabs.size());
    const auto index = std::find(tabs.begin(), tabs.end(), tab) - tabs.begin();
    const double left = (kPanelWidth - metrics.stripWidth) / 2 + 2 + index * (metrics.segmentWidth + 2);
    return QPoint(panel.x() + static_cast<int>(left + metrics.segmentWidth / 2), panel.y() + kTitleRow + kToolbarRow / 2);
}

// The songs in the program's history store, hidden ones or the others, newest
// first, each "artist / title".
inline std::vector<std::string> storedSongs(bool hidden = false) {
    store::OpenOptions options;
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    std::vector<std::string> rows;
    auto db = store::Database::open((foundation::appdirs::applicationSupportDirectory() / "SongHistory.store").string(),
                                    options);
    if (!db) return rows;
    auto s = db->prepare("SELECT artist, title FROM SongHistoryEntry WHERE isHidden = ?1 ORDER BY timestamp DESC, id DESC");
    if (!s.valid()) return rows;
    s.bind(1, hidden ? 1 : 0);
    while (s.next()) rows.push_back(s.text(0) + " / " + s.text(1));
    return rows;
}

class ProgramOnRealDesktop : public ::testing::Test {
protected:
    ProgramOnRealDesktop() = default;
    explicit ProgramOnRealDesktop(const RealDesktop::Options& options)
        : desktop(options), scale(std::stod(options.scale)) {}

    // Favorites stored before the program starts.
    void start(const std::vector<Station>& favorites = {}) {
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        // Settings and the cloud folder of this test alone: a list another test
        // left in the cloud would arrive as a change from another device.
        useOwnFolders();
        if (!favorites.empty()) {
            foundation::SettingsStore store(foundation::appdirs::settingsFile());
            const std::string text = Station::encodeList(favorites);
            store.set(FavoritesViewModel::kStorageKey, foundation::Value(foundation::Data(text.begin(), text.end())));
            store.flush();
        }
        launch();
    }
    void useOwnFolders() {
        if (!saved.empty()) return;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const auto root = std::filesystem::path(std::getenv("HOME")) / name;
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* was = std::getenv(variable);
            saved.emplace_back(variable, was ? was : "");
            ::setenv(variable, (root / variable).c_str(), 1);
        }
    }
    // Starts the program (its log appended to) and shows its panel.
    void launch() {
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        // This run's session line, not an earlier run's (the log is appended to).
        const auto sessions = [&] {
            const std::string text = programLog();
            std::size_t count = 0;
            for (auto at = text.find("App session started"); at != std::string::npos;
                 at = text.find("App session started", at + 1))
                ++count;
            return count;
        };
        const std::size_t before = launches > 0 ? sessions() : 0;
        ChildOptions options;
        options.setEnv = desktop.environment();
        options.setEnv.push_back({"QT_QUICK_BACKEND", "software"});
        options.setEnv.push_back({"TAVELO_LOG", "stderr"});
        options.stdoutPath = log;
        options.appendStdout = launches++ > 0;
        options.stderrToStdout = true;
        program = startChild({TAVELO_PROGRAM}, options);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(waitFor([&] { return sessions() > before; }, startBound)) << "the program did not start";
        ASSERT_TRUE(waitFor([&] { return !desktop.firstItem().empty(); }, startBound))
            << "the tray icon never registered";
        // A second start shows the panel.
        ChildOptions second = options;
        second.stdoutPath = log + ".second";
        ASSERT_EQ(runChild({TAVELO_PROGRAM}, second), 0);
        // Its menus are titled "Tavelo" too: the panel is known by its window from here on.
        ASSERT_TRUE(waitFor([&] {
            panelWindow = windowTitled(desktop, "Tavelo");
            panel = geometryOf(desktop, panelWindow);
            return panel.viewable && panel.width > 0;
        }, startBound)) << "the panel did not show";
        ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Tavelo"; }, startBound))
            << "the panel did not take the keys";
    }
    // Quits the program as a logout would (TERM).
    void quit() { endChild(program, kExitBound); }
    void TearDown() override {
        if (program > 0) endChild(program, std::chrono::seconds(10));
        for (const auto& [variable, value] : saved) ::setenv(variable.c_str(), value.c_str(), 1);
    }

    // A point of the panel, in its own coordinates (scale 1), on the screen.
    QPoint at(int x, int y) const {
        return QPoint(panel.x + static_cast<int>(x * scale), panel.y + static_cast<int>(y * scale));
    }
    // A click at a point of the panel, in its own coordinates (scale 1).
    void click(int x, int y, const char* button = "1") {
        const QPoint p = at(x, y);
        desktop.run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", button});
    }
    // Rests the pointer beside the panel, where no tooltip covers what is read.
    void pointerAside() {
        desktop.run({"xdotool", "mousemove", std::to_string(panel.x - 200), std::to_string(panel.y + 300)});
    }
    // The panel's height in its own coordinates (it grows when the player bar shows).
    int panelHeight() {
        panel = geometryOf(desktop, panelWindow);
        return static_cast<int>(panel.height / scale);
    }
    // A press at (x, y), the pointer moved sideways in steps to x + dx and held
    // there until `reached` (the row on screen has followed), then a release;
    // false when it never did. Moves that queue up while the program is busy
    // arrive as one, so the held pointer keeps nudging by a pixel until then.
    bool drag(int x, int y, int dx, const std::function<bool()>& reached) {
        const auto move = [&](int px) {
            desktop.run({"xdotool", "mousemove", std::to_string(panel.x + px), std::to_string(panel.y + y)});
        };
        move(x);
        desktop.run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 10; ++step) move(x + dx * step / 10);
        int nudge = 0;
        const bool followed = waitFor([&] {
            if (reached()) return true;
            move(x + dx + (++nudge % 2));
            return false;
        });
        desktop.run({"xdotool", "mouseup", "1"});
        return followed;
    }
    void key(const std::string& name) { desktop.run({"xdotool", "key", "--clearmodifiers", name}); }
    // The visible windows of the program other than the panel (its menus): their
    // geometries. The panel is told by its window, not its size, which may still change.
    std::vector<WindowGeometry> popups() const {
        // xwininfo writes ids in hex, xdotool in decimal.
        const auto number = [](const std::string& id) { return id.empty() ? 0ul : std::stoul(id, nullptr, 0); };
        const unsigned long panelId = number(panelWindow);
        std::vector<WindowGeometry> found;
        std::istringstream ids(desktop.run({"xdotool", "search", "--onlyvisible", "--class", "Tavelo"}));
        for (std::string id; std::getline(ids, id);) {
            if (id.empty() || number(id) == panelId) continue;
            const auto g = geometryOf(desktop, id);
            if (g.viewable && g.width > 1 && g.height > 1) found.push_back(g);
        }
        return found;
    }
    void type(const std::string& text) { desktop.run({"xdotool", "type", "--delay", "15", text}); }
    // Picks `file` in the desktop's file chooser titled `title` as a person does:
    // the location field (Ctrl+L; a typed "/" opens it too, but GTK's chooser
    // swallows the key after it), the path and Return; the chooser then closes.
    void chooseFile(const std::string& title, const std::filesystem::path& file) {
        ASSERT_TRUE(waitFor([&] {
            return geometryOf(desktop, windowTitled(desktop, title)).viewable && focusedWindowName() == title;
        })) << "no file chooser \"" << title << "\" took the focus (shown: "
            << geometryOf(desktop, windowTitled(desktop, title)).viewable << ", the focus on \"" << focusedWindowName()
            << "\")";
        // Keys typed while the chooser still sets itself up may be lost (a busy
        // machine), leaving a path without a character or no location field: a
        // person types it again.
        const auto typePath = [&] {
            key("ctrl+l");
            key("ctrl+a");
            type(file.string());
            key("Return");
        };
        typePath();
        // A Return right after the typing may only end the field's completion of
        // the path: Return again, as a person would, while the chooser keeps the keys.
        auto pressed = std::chrono::steady_clock::now();
        auto typed = pressed;
        ASSERT_TRUE(waitFor([&] {
            if (!geometryOf(desktop, windowTitled(desktop, title)).viewable) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - pressed > std::chrono::seconds(2) && focusedWindowName() == title) {
                if (now - typed > std::chrono::seconds(7)) {
                    typePath();
                    typed = std::chrono::steady_clock::now();
                } else {
                    key("Return");
                }
                pressed = std::chrono::steady_clock::now();
            }
            return false;
        }))
            << "the file chooser \"" << title << "\" did not take " << file;
    }

    // The favorites as the program's settings file holds them.
    std::string storedFavorites() const {
        foundation::SettingsStore reread(foundation::appdirs::settingsFile());
        const auto bytes = reread.data(FavoritesViewModel::kStorageKey);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    std::string playbackStatus() const { return mprisProperty(desktop, "PlaybackStatus"); }
    // The window that has the keyboard (the window manager may call a window
    // active before the program has taken the focus it was offered).
    std::string focusedWindowName() const {
        std::string name = desktop.run({"xdotool", "getwindowfocus", "getwindowname"});
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    std::string programLog() const { return fileText(log); }

    // The first favorite row's middle at scale 1.
    static constexpr int kFirstRowY = 98;

    RealDesktop desktop;
    double scale = 1;
    // How long each step of a start may take until the panel has the keys: as
    // long as any step on the desktop (waitFor's bound).
    std::chrono::milliseconds startBound = std::chrono::seconds(60);
    std::string log = std::string(std::getenv("HOME")) + "/" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    pid_t program = -1;
    int launches = 0;
    std::vector<std::pair<std::string, std::string>> saved;
    WindowGeometry panel;
    std::string panelWindow;  // its X window id
};

}  // namespace tavelo::test
