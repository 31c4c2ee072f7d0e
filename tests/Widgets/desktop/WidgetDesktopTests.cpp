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
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    auto [host, widget] = placeWidget(desktop, hostOptions, "TaveloMediumWidget");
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
    // The drag from the button played nothing.
    EXPECT_EQ(test::fileText(root / "program.log").find("Widget play/pause -> play"), std::string::npos);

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
    test::ChildOptions options;
    options.setEnv = desktop.environment();
    for (const auto& [variable, dir] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}}) {
        fs::create_directories(root / dir);
        options.setEnv.push_back({variable, (root / dir).string()});
    }
    options.setEnv.push_back({"HOME", root.string()});
    options.stderrToStdout = true;
    options.stdoutPath = (root / "host.log").string();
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

}  // namespace
}  // namespace tavelo
