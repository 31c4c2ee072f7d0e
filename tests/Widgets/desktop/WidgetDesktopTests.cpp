// As a person would on the real desktop of scripts/desktop: beside the running
// program playing a loopback stream, `tavelo-widget-host --add
// TaveloMediumWidget` shows the medium widget with the playing station, a real
// mouse click on its button pauses (MPRIS says so), and `--gallery` opens the
// gallery window. The desktop has no compositor: the widget's rounded corners
// show the desktop, not black; a drag that starts on a button moves the widget.

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "tests/Tavelo/shell/views/DesktopRig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMargins>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <signal.h>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done) { return test::waitUntil(done, 30s, 50ms); }

// The top-level window of that title whose class is the host's.
test::WindowGeometry hostWindow(const test::RealDesktop& desktop, const std::string& title) {
    return test::geometryOf(desktop, test::windowTitled(desktop, title, "tavelo-widget-host"));
}

// The host started as a person does, `--add kind`, and its widget once it shows
// (host 0 when it could not start; the widget not viewable when it never showed).
struct PlacedWidget {
    pid_t host = 0;
    test::WindowGeometry widget;
};

PlacedWidget placeWidget(const test::RealDesktop& desktop, const test::ChildOptions& options, const char* kind) {
    PlacedWidget placed;
    placed.host = test::startChild({TAVELO_WIDGET_HOST_PROGRAM, "--add", kind}, options);
    if (placed.host > 0) waitFor([&] {
            placed.widget = hostWindow(desktop, "Tavelo");
            return placed.widget.viewable;
        });
    return placed;
}

bool tinted(const QColor& c) { return c.hsvSaturation() > 120 && c.value() > 80; }

// The play/pause button of the medium widget on screen: the tinted circle
// below the logo in the left column, its centre and whether it shows pause
// (whose bars leave the centre in the tint; the play triangle covers it).
struct Button {
    QPoint centre;  // on screen
    bool showsPause = false;
};

std::optional<Button> findButton(const QRect& widget) {
    const QImage shot = test::screenImage(widget);
    if (shot.isNull()) return std::nullopt;
    QRect circle;
    // Below the logo and its initials, left of the tiles.
    for (int y = shot.height() / 2; y < shot.height(); ++y)
        for (int x = 0; x < shot.width() / 3; ++x)
            if (tinted(shot.pixelColor(x, y))) circle |= QRect(x, y, 1, 1);
    if (circle.width() < 20 || std::abs(circle.width() - circle.height()) > 4) return std::nullopt;
    Button b;
    b.centre = widget.topLeft() + circle.center();
    b.showsPause = tinted(shot.pixelColor(circle.center()));
    return b;
}

TEST(WidgetOnDesktop, TheMediumWidgetShowsThePlayingStationAClickPausesAndTheGalleryOpens) {
    test::RealDesktop desktop;
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/live.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/live.mp3"));
    desktop.enter();
    int argc = 1;
    char name[] = "tavelo_widget_desktop_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);  // on the desktop's display, to look at the screen

    // One installation for the program and the host: they share the container.
    const fs::path root = fs::path(std::getenv("HOME")) / "widget-desktop";
    test::ChildOptions options;
    options.setEnv = desktop.environment();
    const std::pair<const char*, const char*> dirs[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}};
    for (const auto& [variable, dir] : dirs) {
        fs::create_directories(root / dir);
        options.setEnv.push_back({variable, (root / dir).string()});
    }
    options.setEnv.push_back({"HOME", root.string()});
    options.setEnv.push_back({"QT_QUICK_BACKEND", "software"});
    options.setEnv.push_back({"TAVELO_LOG", "stderr"});
    options.setEnv.push_back({"TAVELO_AUDIO_SINK", "wav:" + (root / "capture.wav").string()});
    options.stderrToStdout = true;
    test::ChildOptions programOptions = options;
    programOptions.stdoutPath = (root / "program.log").string();
    pid_t program = test::startChild({TAVELO_PROGRAM, "tavelo://play?name=Live%20Loop&url=" + rig.url("/live.mp3")},
                                     programOptions);
    ASSERT_GT(program, 0);
    const auto status = [&] { return desktop.run({"playerctl", "-p", "tavelo", "status"}); };
    ASSERT_TRUE(waitFor([&] { return status() == "Playing\n"; })) << test::fileText(root / "program.log");
    // Sound reaches the capture: the engine plays, not only asks to.
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::file_size(root / "capture.wav", ec) > 64 * 1024 && !ec;
    })) << test::fileText(root / "program.log");
    const fs::path snapshotFile = root / "data/tavelo/shared/homeWidgetSnapshot.json";
    ASSERT_TRUE(waitFor([&] {
        const auto s = readHomeWidgetSnapshot(snapshotFile);
        return s && s->current && s->current->name == "Live Loop" && s->playback.isPlaying;
    })) << test::fileText(snapshotFile);

    // A grey desktop (the compositor is off): a widget's rounded corners show it, not black.
    const QColor backdrop(102, 102, 102);
    QImage backdropImage(64, 64, QImage::Format_RGB32);
    backdropImage.fill(backdrop);
    ASSERT_TRUE(backdropImage.save(QString::fromStdString((root / "backdrop.png").string())));
    desktop.run({"display", "-window", "root", (root / "backdrop.png").string()});
    const auto desktopAt = [](QPoint p) {
        return test::screenImage(QRect(p, QSize(1, 1))).pixelColor(0, 0).name().toStdString();
    };

    // The host as a person starts it from a shell.
    // It picks its renderer itself: no scene-graph backend from the environment.
    test::ChildOptions hostOptions = options;
    std::erase_if(hostOptions.setEnv, [](const auto& v) { return std::string(v.first) == "QT_QUICK_BACKEND"; });
    hostOptions.stdoutPath = (root / "host.log").string();
    auto [host, placed] = placeWidget(desktop, hostOptions, "TaveloMediumWidget");
    auto& widget = placed;  // a variable, so the waits below can take it
    ASSERT_GT(host, 0);
    ASSERT_TRUE(widget.viewable) << test::fileText(root / "host.log");
    EXPECT_EQ(widget.rect().size(), QSize(364, 170));
    // Drawn without GL: no GL driver in the host (each window would hold a context).
    const std::string maps = test::fileText("/proc/" + std::to_string(host) + "/maps");
    EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
    EXPECT_EQ(maps.find("libGLX_mesa"), std::string::npos);
    // The playing station's widget: the pause glyph on its button.
    std::optional<Button> button;
    EXPECT_TRUE(waitFor([&] {
        button = findButton(widget.rect());
        return button && button->showsPause;
    })) << "no pause button on the medium widget";
    ASSERT_TRUE(button);
    EXPECT_EQ(desktopAt(widget.rect().topLeft() - QPoint(4, 4)), backdrop.name().toStdString());
    for (const QPoint corner : {widget.rect().topLeft() + QPoint(2, 2), widget.rect().bottomRight() - QPoint(2, 2)})
        EXPECT_EQ(desktopAt(corner), backdrop.name().toStdString()) << "corner " << corner.x() << "," << corner.y();

    // A real click on the button pauses the program; the widget then shows play.
    desktop.run({"xdotool", "mousemove", std::to_string(button->centre.x()), std::to_string(button->centre.y()),
                 "click", "1"});
    EXPECT_TRUE(waitFor([&] {
        const std::string s = status();
        return s == "Paused\n" || s == "Stopped\n";
    })) << status() << test::fileText(root / "program.log");
    EXPECT_NE(test::fileText(root / "program.log").find("Widget play/pause -> pause"), std::string::npos);
    EXPECT_TRUE(waitFor([&] {
        button = findButton(widget.rect());
        return button && !button->showsPause;
    })) << "the widget did not redraw the play glyph";

    // The station it shows is no favorite (a played link): its button plays it again.
    desktop.run({"xdotool", "mousemove", std::to_string(button->centre.x()), std::to_string(button->centre.y()),
                 "click", "1"});
    EXPECT_TRUE(waitFor([&] { return status() == "Playing\n"; })) << status() << test::fileText(root / "program.log");
    EXPECT_NE(test::fileText(root / "program.log").find("(current station, not a favorite)"), std::string::npos);
    EXPECT_EQ(test::fileText(root / "program.log").find("favorite station not found"), std::string::npos)
        << test::fileText(root / "program.log");
    EXPECT_TRUE(waitFor([&] {
        button = findButton(widget.rect());
        return button && button->showsPause;
    })) << "the widget did not redraw the pause glyph";
    const auto intents = [&] {
        const std::string log = test::fileText(root / "program.log");
        int n = 0;
        for (auto at = log.find("Widget play/pause"); at != std::string::npos; at = log.find("Widget play/pause", at + 1)) ++n;
        return n;
    };
    const int intentsBeforeDrag = intents();

    // A drag that starts on the button moves the widget and plays nothing.
    const QPoint start = button->centre;
    const auto at = [](QPoint p) { return std::vector<std::string>{std::to_string(p.x()), std::to_string(p.y())}; };
    auto step = [&](std::vector<std::string> argv, QPoint p) {
        for (auto& a : at(p)) argv.push_back(a);
        desktop.run(argv);
    };
    step({"xdotool", "mousemove"}, start);
    desktop.run({"xdotool", "mousedown", "1"});
    step({"xdotool", "mousemove"}, start + QPoint(20, 20));
    step({"xdotool", "mousemove"}, start + QPoint(-100, 150));
    desktop.run({"xdotool", "mouseup", "1"});
    test::WindowGeometry moved;
    EXPECT_TRUE(waitFor([&] {
        moved = hostWindow(desktop, "Tavelo");
        return moved.y - widget.y > 100 && widget.x - moved.x > 80;
    })) << "the widget stayed at " << moved.x << "," << moved.y;

    // A second start with --gallery hands it to the running host and exits.
    test::ChildOptions galleryOptions = options;
    galleryOptions.stdoutPath = (root / "gallery.log").string();
    EXPECT_EQ(test::runChild({TAVELO_WIDGET_HOST_PROGRAM, "--gallery"}, galleryOptions), 0) << test::fileText(root / "gallery.log");
    EXPECT_TRUE(waitFor([&] { return hostWindow(desktop, "Tavelo Widgets").viewable; })) << "no gallery window";
    // The drag from the button sent nothing.
    EXPECT_EQ(intents(), intentsBeforeDrag);

    test::endChild(host, 10s);
    test::endChild(program, 10s);
}

// Every top-level window of the host on screen: title, id and geometry.
struct HostWindow {
    std::string title;
    test::WindowGeometry geometry;
};

std::vector<HostWindow> hostWindows(const test::RealDesktop& desktop) {
    std::vector<HostWindow> windows;
    std::istringstream tree(desktop.run({"xwininfo", "-root", "-tree"}));
    const std::regex line(R"re(^\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): \("tavelo-widget-host")re");
    for (std::string l; std::getline(tree, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        const auto g = test::geometryOf(desktop, m[1].str());
        if (g.viewable) windows.push_back({m[2].str(), g});
    }
    return windows;
}

// The host's pop-up menus open: its windows named after the program alone.
int menusOpen(const test::RealDesktop& desktop) {
    int n = 0;
    for (const auto& w : hostWindows(desktop))
        n += (w.title.empty() || w.title == "tavelo-widget-host") && w.geometry.width > 40 && w.geometry.height > 20;
    return n;
}
bool menuOpen(const test::RealDesktop& desktop) { return menusOpen(desktop) > 0; }

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// As a person uses them: a right-click anywhere on any widget offers its menu
// (and the next right-click does too), the small widget is pinned from it, a
// click on a button sends only its intent and elsewhere only the link, a drag
// from any spot moves the widget, and "Remove Widget" takes it away.
TEST(WidgetOnDesktop, MenusButtonsAndDragsOnEveryWidget) {
    test::RealDesktop desktop;
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    for (const char* mount : {"/alpha.mp3", "/bravo.mp3"}) {
        ASSERT_TRUE(rig.feedMp3(mount, 440));
        ASSERT_TRUE(rig.waitForMount(mount));
    }
    desktop.enter();
    int argc = 1;
    char name[] = "tavelo_widget_desktop_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    Station alpha, bravo;
    alpha.name = "Alpha Radio";
    alpha.streamURL = rig.url("/alpha.mp3");
    bravo.name = "Bravo Radio";
    bravo.streamURL = rig.url("/bravo.mp3");
    const test::ProgramHome home(fs::path(std::getenv("HOME")) / "widget-menus", {alpha, bravo});
    test::ChildOptions options;
    options.setEnv = desktop.environment();
    for (const auto& v : home.env) options.setEnv.push_back(v);
    options.setEnv.push_back({"TAVELO_LOG", "stderr"});
    options.stderrToStdout = true;
    test::ChildOptions programOptions = options;
    programOptions.stdoutPath = home.log().string();
    pid_t program = test::startChild({TAVELO_PROGRAM}, programOptions);
    ASSERT_GT(program, 0);
    const fs::path snapshotFile = home.root / "data/tavelo/shared/homeWidgetSnapshot.json";
    ASSERT_TRUE(waitFor([&] {
        const auto s = readHomeWidgetSnapshot(snapshotFile);
        return s && s->stations.size() == 2;
    })) << test::fileText(home.log());
    const auto programLog = [&] { return test::fileText(home.log()); };

    test::ChildOptions hostOptions = options;
    hostOptions.stdoutPath = (home.root / "host.log").string();
    pid_t host = test::startChild({TAVELO_WIDGET_HOST_PROGRAM, "--add", "TaveloSmallWidget", "--add",
                                   "TaveloStationsWidget", "--add", "TaveloMediumWidget"},
                                  hostOptions);
    ASSERT_GT(host, 0);
    // The three widgets by their size and title.
    QRect small, stations, medium;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& w : hostWindows(desktop)) {
            if (w.title == "Favorite Stations") stations = w.geometry.rect();
            else if (w.title == "Tavelo" && w.geometry.width == 364) medium = w.geometry.rect();
            else if (w.title == "Tavelo" && w.geometry.width == 170) small = w.geometry.rect();
        }
        return !small.isEmpty() && !stations.isEmpty() && !medium.isEmpty();
    })) << test::fileText(home.root / "host.log");

    // Light as in the gallery: without a compositor the material lies on the
    // window colour, not on black.
    QColor material;
    EXPECT_TRUE(waitFor([&] {
        material = test::screenImage(QRect(small.topLeft() + QPoint(5, 90), QSize(1, 1))).pixelColor(0, 0);
        return material.lightness() > 225;
    })) << "grey widget: " << material.name().toStdString();

    const auto run = [&](std::vector<std::string> argv) { desktop.run(argv); };
    const auto at = [](QPoint p) { return std::vector<std::string>{std::to_string(p.x()), std::to_string(p.y())}; };
    const auto moveTo = [&](QPoint p) { run({"xdotool", "mousemove", at(p)[0], at(p)[1]}); };
    const auto click = [&](QPoint p, const char* button) {
        moveTo(p);
        run({"xdotool", "click", button});
    };

    // A right-click on each part of each widget opens the menu; Escape closes it.
    struct Spot {
        const char* what;
        const QRect* widget;
        QPoint offset;
    };
    const Spot spots[] = {
        {"small: logo", &small, {44, 44}},          {"small: name", &small, {40, 148}},
        {"small: margin", &small, {5, 90}},         {"stations: first tile", &stations, {90, 40}},
        {"stations: a tile's logo", &stations, {34, 120}}, {"stations: margin", &stations, {5, 90}},
        {"medium: logo", &medium, {39, 50}},        {"medium: name", &medium, {50, 88}},
        {"medium: a tile", &medium, {290, 60}},     {"medium: margin", &medium, {5, 90}},
    };
    for (const Spot& spot : spots) {
        click(spot.widget->topLeft() + spot.offset, "3");
        EXPECT_TRUE(waitFor([&] { return menuOpen(desktop); })) << "no menu on " << spot.what;
        run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(waitFor([&] { return !menuOpen(desktop); })) << "the menu stayed on " << spot.what;
    }

    // Pinned from its menu (Choose Station, its second choice after "Last
    // played"): the small widget's button then plays that station.
    const fs::path placements = home.root / "config/tavelo/widgets.json";
    const std::string bravoID = bravo.id.uuidString();
    click(small.topLeft() + QPoint(44, 44), "3");
    ASSERT_TRUE(waitFor([&] { return menuOpen(desktop); }));
    run({"xdotool", "key", "Down", "Right"});
    ASSERT_TRUE(waitFor([&] { return menusOpen(desktop) == 2; })) << "no station choices";
    run({"xdotool", "key", "Down", "Down", "Return"});
    EXPECT_TRUE(waitFor([&] { return test::fileText(placements).find(bravoID) != std::string::npos; }))
        << test::fileText(placements);
    const std::string before = programLog();
    click(small.topLeft() + QPoint(170 - 14 - 19, 14 + 19), "1");
    EXPECT_TRUE(waitFor([&] { return programLog().find("Widget play/pause -> play id=" + bravoID) != std::string::npos; }))
        << programLog();
    EXPECT_TRUE(waitFor([&] { return desktop.run({"playerctl", "-p", "tavelo", "status"}) == "Playing\n"; }));
    // The button's click sent its intent only, not the widget's link as well.
    EXPECT_EQ(occurrences(programLog(), "Unsupported tavelo host: open"), occurrences(before, "Unsupported tavelo host: open"))
        << programLog();
    // A click beside the buttons sends the link only.
    const int intents = occurrences(programLog(), "Widget play/pause");
    click(small.topLeft() + QPoint(100, 100), "1");
    EXPECT_TRUE(waitFor([&] { return programLog().find("Unsupported tavelo host: open") != std::string::npos; }));
    EXPECT_EQ(occurrences(programLog(), "Widget play/pause"), intents);

    // A drag with the real pointer from a tile, in steps, moves the widget and plays nothing.
    const QPoint from = stations.topLeft() + QPoint(90, 40);
    moveTo(from);
    run({"xdotool", "mousedown", "1"});
    for (int step = 1; step <= 10; ++step) moveTo(from + QPoint(-20 * step, 15 * step));
    run({"xdotool", "mouseup", "1"});
    QRect moved;
    EXPECT_TRUE(waitFor([&] {
        for (const auto& w : hostWindows(desktop))
            if (w.title == "Favorite Stations") moved = w.geometry.rect();
        return stations.x() - moved.x() > 150 && moved.y() - stations.y() > 100;
    })) << "the widget stayed at " << moved.x() << "," << moved.y();
    EXPECT_EQ(occurrences(programLog(), "Widget play/pause"), intents);
    // Right-clicks still open the menu after the drag; "Remove Widget" (its last item) removes it.
    click(moved.topLeft() + QPoint(90, 40), "3");
    ASSERT_TRUE(waitFor([&] { return menuOpen(desktop); })) << "no menu after the drag";
    run({"xdotool", "key", "Up", "Return"});
    EXPECT_TRUE(waitFor([&] {
        for (const auto& w : hostWindows(desktop))
            if (w.title == "Favorite Stations") return false;
        return true;
    })) << "the stations widget was not removed";
    EXPECT_TRUE(waitFor([&] { return test::fileText(placements).find("TaveloStationsWidget") == std::string::npos; }));

    test::endChild(host, 10s);
    test::endChild(program, 10s);
}

// The light share of a screen area: the pixels lighter than a dark theme's.
double lightShare(const QRect& area) {
    const QImage shot = test::screenImage(area);
    int light = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) light += shot.pixelColor(x, y).lightnessF() > 0.6;
    return shot.isNull() ? 1.0 : double(light) / (shot.width() * shot.height());
}

// A home of its own for the host on that desktop, its output in host.log.
test::ChildOptions hostHome(const test::RealDesktop& desktop, const fs::path& root) {
    test::ChildOptions options;
    options.setEnv = desktop.environment();
    for (const auto& [variable, dir] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}}) {
        fs::create_directories(root / dir);
        options.setEnv.push_back({variable, (root / dir).string()});
    }
    options.setEnv.push_back({"HOME", root.string()});
    options.stderrToStdout = true;
    options.stdoutPath = (root / "host.log").string();
    return options;
}

// The desktop prefers dark (its settings portal says so, the platform theme's
// palette stays light): the widget and its menu are dark, as the program's panel.
TEST(WidgetOnDesktop, OnADarkDesktopTheWidgetAndItsMenuAreDark) {
    test::RealDesktop::Options dark;
    dark.scheme = "dark";
    test::RealDesktop desktop(dark);
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    desktop.enter();
    int argc = 1;
    char name[] = "tavelo_widget_desktop_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    const fs::path root = fs::path(std::getenv("HOME")) / "widget-dark";
    const test::ChildOptions options = hostHome(desktop, root);
    auto [host, widget] = placeWidget(desktop, options, "TaveloSmallWidget");
    ASSERT_GT(host, 0);
    ASSERT_TRUE(widget.viewable) << test::fileText(root / "host.log");
    // The material along the left edge, inside the rounded corners and the content margin.
    const QRect material(widget.x + 2, widget.y + 40, 8, widget.height - 80);
    EXPECT_TRUE(waitFor([&] { return lightShare(material) == 0.0; })) << "light widget: " << lightShare(material);

    const QPoint at = material.center();
    desktop.run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"});
    const QRect menu(at + QPoint(4, 4), QSize(100, 50));
    EXPECT_TRUE(waitFor([&] { return lightShare(menu) < 0.2; })) << "light menu: " << lightShare(menu);
    desktop.run({"xdotool", "key", "Escape"});
    test::endChild(host, 10s);
}

// The window manager of `desktop`: the xfwm4 whose display is the desktop's (0 when none).
pid_t windowManagerOf(const test::RealDesktop& desktop) {
    const std::string display = "DISPLAY=" + desktop.get("DISPLAY");
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "xfwm4") continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0'))
            if (variable == display) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return 0;
}

// Without a compositor a window's shape is all or nothing per pixel; the
// widget's rounded corners still blend into the desktop, at 1.5 times too:
// along the curve lie pixels between the desktop's grey and the widget.
TEST(WidgetOnDesktop, TheRoundedCornersBlendIntoTheDesktop) {
    test::RealDesktop desktop({"1366x768", "1.5", "top", "dark"});
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    desktop.enter();
    ::unsetenv("QT_SCALE_FACTOR");  // this process reads the screen's own pixels
    int argc = 1;
    char name[] = "tavelo_widget_desktop_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    const fs::path root = fs::path(std::getenv("HOME")) / "widget-corners";
    const QColor grey(102, 102, 102);
    QImage backdrop(64, 64, QImage::Format_RGB32);
    backdrop.fill(grey);
    fs::create_directories(root);
    ASSERT_TRUE(backdrop.save(QString::fromStdString((root / "backdrop.png").string())));
    desktop.run({"display", "-window", "root", (root / "backdrop.png").string()});
    const auto placed = placeWidget(desktop, hostHome(desktop, root), "TaveloSmallWidget");
    pid_t host = placed.host;
    const auto& widget = placed.widget;
    ASSERT_GT(host, 0);
    ASSERT_TRUE(widget.viewable) << test::fileText(root / "host.log");
    // The widget's colour inside, beside its left edge, below the corner.
    const QColor inside = test::screenImage(QRect(widget.x + 4, widget.y + widget.height / 2, 1, 1)).pixelColor(0, 0);
    ASSERT_GT(std::abs(inside.red() - grey.red()), 30) << inside.name().toStdString();
    // A pixel partly the desktop's and partly the widget's: well apart from both, between them.
    const auto between = [&](const QColor& c) {
        const auto apart = [&](const QColor& o) {
            return std::abs(c.red() - o.red()) + std::abs(c.green() - o.green()) + std::abs(c.blue() - o.blue()) > 18;
        };
        const auto within = [](int v, int a, int b) { return v >= std::min(a, b) - 3 && v <= std::max(a, b) + 3; };
        return apart(grey) && apart(inside) && within(c.red(), grey.red(), inside.red()) &&
               within(c.green(), grey.green(), inside.green()) && within(c.blue(), grey.blue(), inside.blue());
    };
    const int side = static_cast<int>(std::lround(20 * 1.5));  // the corner: its radius, 20 points
    int blended = 0;
    QImage corner;
    EXPECT_TRUE(waitFor([&] {
        blended = 0;
        corner = test::screenImage(QRect(widget.x, widget.y, side, side));
        for (int y = 0; y < corner.height(); ++y)
            for (int x = 0; x < corner.width(); ++x)
                if (between(corner.pixelColor(x, y))) ++blended;
        return blended >= side / 2;
    })) << blended << " blended pixels";
    corner.save(QString::fromStdString((root / "corner.png").string()));
    // The corner's outermost pixel is the desktop.
    EXPECT_EQ(corner.pixelColor(0, 0).name(), grey.name());

    // Moved while the window manager is busy (held here for two seconds right
    // after the move, before it cuts its frame to the widget's shape): the corners
    // show the desktop again once it has, not the frame's black.
    const pid_t wm = windowManagerOf(desktop);
    ASSERT_GT(wm, 0) << "no xfwm4 on " << desktop.get("DISPLAY");
    const std::string id = test::windowTitled(desktop, "Tavelo", "tavelo-widget-host");
    desktop.run({"xdotool", "windowmove", id, "300", "300"});
    test::WindowGeometry moved;
    ASSERT_TRUE(waitFor([&] {
        moved = hostWindow(desktop, "Tavelo");
        return moved.x != widget.x || moved.y != widget.y;
    })) << "the widget did not move";
    ::kill(wm, SIGSTOP);
    std::this_thread::sleep_for(2s);
    ::kill(wm, SIGCONT);
    QColor outermost;
    EXPECT_TRUE(waitFor([&] {
        outermost = test::screenImage(QRect(moved.x, moved.y, 1, 1)).pixelColor(0, 0);
        return outermost == grey;
    })) << "the moved widget's corner shows " << outermost.name().toStdString();
    test::endChild(host, 10s);
}

// The two desktops a person tried the widgets on: a small screen at 1.5 times
// in dark, a large one at 1 in light.
struct DesktopSetup {
    test::RealDesktop::Options desktop;
    double ratio;  // screen pixels per point
};
const std::vector<DesktopSetup> setups = {
    {{"1366x768", "1.5", "top", "dark"}, 1.5},
    {{"1920x1080", "1", "top", "light"}, 1.0},
};
std::string describe(const DesktopSetup& s) { return s.desktop.size + " at " + s.desktop.scale + ", " + s.desktop.scheme; }

// The host's widget windows of that width on screen.
std::vector<QRect> widgetsOfWidth(const test::RealDesktop& desktop, int width) {
    std::vector<QRect> found;
    for (const auto& w : hostWindows(desktop))
        if (w.title == "Tavelo" && w.geometry.width == width) found.push_back(w.geometry.rect());
    return found;
}

// Stored where a larger screen had room (or left of and above every screen),
// the widgets come back whole inside the work area; dropped past any edge of
// the screen, with the real pointer, a widget settles whole inside it too,
// along that edge, and keeps that spot.
TEST(WidgetOnDesktop, AWidgetRestoredOrDroppedOffTheScreenLiesWholeInsideTheWorkArea) {
    for (const DesktopSetup& setup : setups) {
        SCOPED_TRACE(describe(setup));
        test::RealDesktop desktop(setup.desktop);
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        const QRect area = test::workArea(desktop);
        ASSERT_GT(area.top(), 0) << "no panel along the top";
        const fs::path root = fs::path(std::getenv("HOME")) / ("widget-bounds-" + setup.desktop.scheme);
        const test::ChildOptions options = hostHome(desktop, root);
        const fs::path file = root / "config/tavelo/widgets.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << R"({"widgets":[)"
                            << R"({"id":"1","kind":"TaveloMediumWidget","family":"systemMedium","x":1700,"y":950},)"
                            << R"({"id":"2","kind":"TaveloSmallWidget","family":"systemSmall","x":-300,"y":-200}]})";
        pid_t host = test::startChild({TAVELO_WIDGET_HOST_PROGRAM}, options);
        ASSERT_GT(host, 0);
        const int smallSide = static_cast<int>(std::lround(170 * setup.ratio));
        const int mediumWidth = static_cast<int>(std::lround(364 * setup.ratio));
        std::vector<QRect> small, medium;
        ASSERT_TRUE(waitFor([&] {
            small = widgetsOfWidth(desktop, smallSide);
            medium = widgetsOfWidth(desktop, mediumWidth);
            return small.size() == 1 && medium.size() == 1;
        })) << test::fileText(root / "host.log");
        EXPECT_TRUE(area.contains(medium[0]))
            << "restored medium widget at " << test::rectText(medium[0]) << ", work area " << test::rectText(area);
        EXPECT_TRUE(area.contains(small[0]))
            << "restored small widget at " << test::rectText(small[0]) << ", work area " << test::rectText(area);

        // Dropped with the pointer on each edge of the screen: half the widget beyond it.
        const QRect screen(0, 0, area.right() + 1, area.bottom() + 1);
        struct Drop {
            const char* edge;
            std::function<QPoint(QPoint)> pointer;  // where the drag ends, from where it starts
            std::function<int(const QRect&)> gap;   // between the widget and that edge of the work area
        };
        const Drop drops[] = {
            {"left", [&](QPoint p) { return QPoint(screen.left(), p.y()); }, [&](const QRect& r) { return r.left() - area.left(); }},
            {"top", [&](QPoint p) { return QPoint(p.x(), screen.top()); }, [&](const QRect& r) { return r.top() - area.top(); }},
            {"right", [&](QPoint p) { return QPoint(screen.right(), p.y()); }, [&](const QRect& r) { return area.right() - r.right(); }},
            {"bottom", [&](QPoint p) { return QPoint(p.x(), screen.bottom()); }, [&](const QRect& r) { return area.bottom() - r.bottom(); }},
        };
        const auto moveTo = [&](QPoint p) {
            desktop.run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())});
        };
        QRect widget = small[0];
        for (const Drop& drop : drops) {
            const QPoint from = widget.center(), to = drop.pointer(from);
            moveTo(from);
            desktop.run({"xdotool", "mousedown", "1"});
            for (int step = 1; step <= 10; ++step) moveTo(from + (to - from) * step / 10);
            desktop.run({"xdotool", "mouseup", "1"});
            // Along the edge it was dropped at, one point of rounding aside.
            EXPECT_TRUE(waitFor([&] {
                const auto shown = widgetsOfWidth(desktop, smallSide);
                if (shown.size() == 1) widget = shown[0];
                return area.contains(widget) && drop.gap(widget) <= 2 * setup.ratio;
            })) << "dropped past the " << drop.edge << " edge, the widget lies at " << test::rectText(widget)
                << ", work area " << test::rectText(area);
        }
        // The last spot is kept, in points.
        const auto stored = [&]() -> std::optional<QPoint> {
            std::smatch m;
            const std::string placements = test::fileText(file);
            if (!std::regex_search(placements, m, std::regex(R"re("id":"2"[^}]*"x":(-?\d+),"y":(-?\d+))re")))
                return std::nullopt;
            return QPoint(std::stoi(m[1].str()), std::stoi(m[2].str()));
        };
        EXPECT_TRUE(waitFor([&] {
            const auto spot = stored();
            return spot && std::abs(spot->x() * setup.ratio - widget.x()) <= setup.ratio &&
                   std::abs(spot->y() * setup.ratio - widget.y()) <= setup.ratio;
        })) << test::fileText(file) << " for the widget at " << test::rectText(widget);
        test::endChild(host, 10s);
    }
}

// The widget's menu and its "Choose Station" submenu on the screen, each with
// the gap between its edges and its highlighted first row (the least of top,
// left and right; none when it showed no highlight).
struct OpenMenus {
    std::vector<QRect> menus;
    std::vector<std::optional<int>> gaps;
};

// Right-click, Down, Right: the menu's first row and the submenu's are highlighted.
OpenMenus openMenus(const test::RealDesktop& desktop, const QRect& widget, double ratio, const fs::path& shotFile) {
    OpenMenus open;
    const QPoint at = widget.topLeft() + QPoint(5, 90) * ratio;
    desktop.run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"});
    if (!waitFor([&] { return menuOpen(desktop); })) return open;
    desktop.run({"xdotool", "key", "Down", "Right"});
    waitFor([&] {
        open.menus.clear();
        for (const auto& w : hostWindows(desktop))
            if ((w.title.empty() || w.title == "tavelo-widget-host") && w.geometry.width > 40 && w.geometry.height > 20)
                open.menus.push_back(w.geometry.rect());
        return open.menus.size() == 2;
    });
    // The menu first: it opens at the pointer.
    std::stable_sort(open.menus.begin(), open.menus.end(), [&](const QRect& a, const QRect& b) {
        return a.contains(at) && !b.contains(at);
    });
    // Both rows drawn highlighted before the screen is looked at.
    waitFor([&] {
        open.gaps.clear();
        desktop.run({"import", "-window", "root", shotFile.string()});
        const QImage shot(QString::fromStdString(shotFile.string()));
        for (const QRect& menu : open.menus) {
            QRect row;
            for (int y = menu.top(); y <= menu.bottom(); ++y)
                for (int x = menu.left(); x <= menu.right(); ++x)
                    if (tinted(shot.pixelColor(x, y))) row |= QRect(x, y, 1, 1);
            if (row.isEmpty()) open.gaps.push_back(std::nullopt);
            else open.gaps.push_back(std::min({row.top() - menu.top(), row.left() - menu.left(), menu.right() - row.right()}));
        }
        return open.gaps.size() == 2 && open.gaps[0] && open.gaps[1];
    });
    desktop.run({"xdotool", "key", "Escape", "Escape"});
    return open;
}

// The widget's menus keep the desktop's padding between their edges and their
// rows, light and dark, at 1 and at 1.5 times: a highlighted row stands clear
// of the menu's edges, and the station choices open beside the menu (left of
// it, the widget being at the screen's right), not over its padding.
TEST(WidgetOnDesktop, TheWidgetsMenusKeepTheirRowsClearOfTheEdges) {
    for (const DesktopSetup& setup : setups) {
        SCOPED_TRACE(describe(setup));
        test::RealDesktop desktop(setup.desktop);
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        const fs::path root = fs::path(std::getenv("HOME")) / ("widget-menu-" + setup.desktop.scheme);
        auto [host, widget] = placeWidget(desktop, hostHome(desktop, root), "TaveloSmallWidget");
        ASSERT_GT(host, 0);
        ASSERT_TRUE(widget.viewable) << test::fileText(root / "host.log");
        const fs::path shot = root / "menu.png";
        const OpenMenus open = openMenus(desktop, widget.rect(), setup.ratio, shot);
        ASSERT_EQ(open.gaps.size(), 2u) << "the menu and its station choices did not open";
        const char* names[] = {"the menu", "Choose Station"};
        for (std::size_t i = 0; i < open.gaps.size(); ++i) {
            ASSERT_TRUE(open.gaps[i]) << names[i] << " showed no highlighted row (" << shot << ")";
            // A few points clear: the frame's line alone is no padding.
            EXPECT_GE(*open.gaps[i], 4 * setup.ratio) << names[i] << " (" << shot << ")";
        }
        const auto [menu, choices] = std::pair(open.menus[0], open.menus[1]);
        EXPECT_FALSE(menu.intersects(choices)) << "the station choices " << test::rectText(choices) << " cover the menu "
                                               << test::rectText(menu) << " (" << shot << ")";
        test::endChild(host, 10s);
    }
}

// The gallery on the two desktops a person opened it on: whole inside the work
// area with its frame (a small screen at 1.5 with the panel at the bottom), its
// widgets laid out to its width (there, one row: no scrolling, no bare strip);
// it carries the program's icon.
TEST(WidgetOnDesktop, TheGalleryFitsTheWorkAreaLaysItsWidgetsOutToItsWidthAndCarriesTheIcon) {
    const std::vector<DesktopSetup> galleries = {
        {{"1366x768", "1.5", "bottom", "dark"}, 1.5},
        {{"1920x1080", "1", "top", "light"}, 1.0},
    };
    for (const DesktopSetup& setup : galleries) {
        SCOPED_TRACE(describe(setup));
        test::RealDesktop desktop(setup.desktop);
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        const QRect area = workArea(desktop);
        ASSERT_FALSE(area.isEmpty());
        const fs::path root = fs::path(std::getenv("HOME")) / ("widget-gallery-" + setup.desktop.scheme);
        pid_t host = test::startChild({TAVELO_WIDGET_HOST_PROGRAM, "--gallery"}, hostHome(desktop, root));
        ASSERT_GT(host, 0);
        std::string id;
        test::WindowGeometry gallery;
        // Its frame, once the window manager has framed it: left, right, top, bottom.
        std::smatch extents;
        std::string frameText;
        const auto framed = [&] {
            id = test::windowTitled(desktop, "Tavelo Widgets", "tavelo-widget-host");
            gallery = test::geometryOf(desktop, id);
            frameText = desktop.run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
            return gallery.viewable &&
                   std::regex_search(frameText, extents, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"));
        };
        ASSERT_TRUE(waitFor(framed)) << test::fileText(root / "host.log");
        const QMargins frame(std::stoi(extents[1].str()), std::stoi(extents[3].str()), std::stoi(extents[2].str()),
                             std::stoi(extents[4].str()));
        // Fitted on its first showing; the window manager's moves settle.
        QRect outer;
        EXPECT_TRUE(waitFor([&] {
            framed();
            outer = gallery.rect().marginsAdded(frame);
            return area.contains(outer);
        })) << "the gallery " << test::rectText(outer) << " with its frame, the work area " << test::rectText(area);
        // Laid out to its width: the three widgets (170, 170 and 364 wide) in one
        // row between the margins of 24 where the work area has room for it, so
        // that it is only as high as that row and nothing scrolls.
        const int oneRow = static_cast<int>(std::lround((2 * 24 + 170 + 24 + 170 + 24 + 364) * setup.ratio));
        ASSERT_GE(area.width(), oneRow + frame.left() + frame.right()) << "no room for one row";
        EXPECT_EQ(gallery.rect().width(), oneRow);
        // Lower than two rows of widgets would be, their captions left out.
        EXPECT_LT(gallery.rect().height(), std::lround((2 * 24 + 170 + 24 + 170) * setup.ratio))
            << "the gallery " << test::rectText(gallery.rect()) << " holds more than one row of widgets";
        EXPECT_NE(desktop.run({"xprop", "-id", id, "_NET_WM_ICON"}).find("_NET_WM_ICON(CARDINAL) = "), std::string::npos)
            << "no window icon";

        // The widgets reach across it: what differs from the gallery's own colour
        // spans from one margin to about the other (a gallery wider than its
        // widgets leaves a bare strip at its right).
        const QRect shown = gallery.rect();
        const fs::path shotFile = root / "gallery.png";
        desktop.run({"import", "-window", "root", "-crop",
                     std::to_string(shown.width()) + "x" + std::to_string(shown.height()) + "+" +
                         std::to_string(shown.x()) + "+" + std::to_string(shown.y()),
                     "+repage", shotFile.string()});
        const QImage shot(QString::fromStdString(shotFile.string()));
        ASSERT_FALSE(shot.isNull()) << "no screenshot of the gallery";
        std::map<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
        const QRgb background =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        int left = -1, right = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = 0; y < shot.height(); ++y) {
                const QRgb c = shot.pixel(x, y);
                if (std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                        std::abs(qBlue(c) - qBlue(background)) < 24)
                    continue;
                if (left < 0) left = x;
                right = x;
                break;
            }
        // The widgets' own edges may be drawn near the gallery's colour: within
        // a second margin of its right edge.
        const double margin = 24 * setup.ratio;
        EXPECT_NEAR(left, margin, 4 * setup.ratio) << shotFile;
        EXPECT_LT(shot.width() - 1 - right, 2 * margin) << shotFile;
        test::endChild(host, 10s);
    }
}

// An ended desktop leaves nothing: no part, nothing a part started (the bus's
// portals and their mount helper, the panel's plugins), no mount, no folder.
TEST(WidgetOnDesktop, AnEndedDesktopLeavesNothingBehind) {
    std::string runtime;
    {
        test::RealDesktop desktop;
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        runtime = desktop.get("XDG_RUNTIME_DIR");
        // The document portal's folder is mounted while the desktop runs.
        ASSERT_TRUE(waitFor([&] { return test::fileText("/proc/mounts").find(" " + runtime + "/doc ") != std::string::npos; }));
        EXPECT_FALSE(test::desktopLeftovers(runtime).empty());
    }
    const auto left = test::desktopLeftovers(runtime);
    std::string listed;
    for (const auto& l : left) listed += l + "\n";
    EXPECT_TRUE(left.empty()) << listed;
}

}  // namespace
}  // namespace tavelo
