// The real program on a desktop of its own: its tray icon registers, a second
// start without links shows the panel, and the icon's Activate hides it again;
// the desktop search's activations show the panel and never hide it; on the
// real desktop of scripts/desktop the panel opens whole at the tray's edge.

#include "DesktopRig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tavelo {
namespace {

// The panel: the top-level window titled "Tavelo" that carries a class (Qt's
// helper windows carry none); viewable when mapped.
bool panelViewable(const test::PrivateSessionBus& bus, const std::string& display) {
    const std::string tree = bus.run({"xwininfo", "-display", display, "-root", "-tree"}).output;
    const auto at = tree.find("\"Tavelo\": (\"");
    if (at == std::string::npos) return false;
    const auto start = tree.rfind("0x", at);
    const std::string id = tree.substr(start, tree.find(' ', start) - start);
    return bus.run({"xwininfo", "-display", display, "-id", id}).output.find("IsViewable") != std::string::npos;
}

// The program on an X server of its own with a private bus and a stand-in tray,
// logging to a file in its home; ready once its tray icon registered.
class ProgramWithTray : public ::testing::Test {
protected:
    bool start(const std::string& logName) {
        options.setEnv = {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_QUICK_BACKEND", "software"},
                          {"TAVELO_LOG", "stderr"}};
        options.stdoutPath = std::string(std::getenv("HOME")) + "/" + logName;
        options.stderrToStdout = true;
        program = test::startChild({TAVELO_PROGRAM}, options);
        return program > 0 && test::waitFor([&] { return !watcher.items().empty(); });
    }
    void TearDown() override {
        if (program > 0) test::endChild(program, std::chrono::seconds(10));
    }
    bool viewable() const { return panelViewable(bus, x.display()); }

    test::Xvfb x;
    test::PrivateSessionBus bus;
    test::StandInWatcher watcher;
    test::ChildOptions options;
    pid_t program = -1;
};

TEST_F(ProgramWithTray, TrayIconAndSecondStartShowThePanel) {
    TAVELO_REQUIRE_PEER(x.started(), "Xvfb", "no free display");
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    ASSERT_TRUE(start("program.log")) << "the tray icon never registered";
    const auto viewable = [&] { return this->viewable(); };
    EXPECT_FALSE(viewable());

    // A second start without links hands an activation to the first and exits.
    test::ChildOptions second = options;
    second.stdoutPath += ".second";
    EXPECT_EQ(test::runChild({TAVELO_PROGRAM}, second), 0);
    EXPECT_TRUE(test::waitFor(viewable)) << "the panel did not show; windows:\n"
                                   << bus.run({"xwininfo", "-display", x.display(), "-root", "-tree"}).output;

    watcher.activate(watcher.items().front());
    EXPECT_TRUE(test::waitFor([&] { return !viewable(); })) << "the tray click did not hide the panel";

    test::endChild(program, std::chrono::seconds(10));
    EXPECT_EQ(program, -1);
}

// GNOME Shell's search provider: picking a result (ActivateResult) or asking
// for more (LaunchSearch) brings the program forward, which shows the panel
// whether it was hidden or open; neither hides an open panel as a tray click
// would. Launching also wrote the push registration's outcome.
TEST_F(ProgramWithTray, SearchActivationsShowThePanelAndNeverHideIt) {
    TAVELO_REQUIRE_PEER(x.started(), "Xvfb", "no free display");
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    ASSERT_TRUE(start("search.log")) << "the tray icon never registered";
    const auto viewable = [&] { return this->viewable(); };
    const auto search = [&](const std::string& method, std::vector<std::string> args) {
        std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                                      "/app/tavelo/Tavelo/SearchProvider", "--method",
                                      "org.gnome.Shell.SearchProvider2." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        return bus.run(argv).exitCode;
    };
    // A call whose reply comes from the main queue, so every turn the search
    // call started (and the window requests it sent) has run.
    const auto settled = [&] {
        return bus.run({"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                        "/app/tavelo/Tavelo", "--method", "app.tavelo.Tavelo.Intents.SuggestedStations"})
                   .exitCode == 0;
    };
    const std::string logged = "Spotlight playback started id=";
    const auto activations = [&] {
        const std::string text = test::fileText(options.stdoutPath);
        std::size_t count = 0;
        for (auto at = text.find(logged); at != std::string::npos; at = text.find(logged, at + 1)) ++count;
        return count;
    };
    EXPECT_TRUE(test::waitFor([&] {
        return test::fileText(options.stdoutPath).find("[Tavelo] Push registration FAILED: ") != std::string::npos;
    })) << test::fileText(options.stdoutPath);

    struct Step {
        const char* method;
        std::vector<std::string> args;
    };
    const std::vector<Step> steps = {{"ActivateResult", {"'favoriteStations/nothing-here'", "['x']", "0"}},
                                     {"LaunchSearch", {"['x']", "0"}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method);
        // Hidden: shown.
        ASSERT_FALSE(viewable());
        const std::size_t before = activations();
        EXPECT_EQ(search(step.method, step.args), 0);
        EXPECT_TRUE(test::waitFor(viewable)) << "the search did not show the panel";
        // Open: stays open.
        EXPECT_EQ(search(step.method, step.args), 0);
        if (std::string(step.method) == "ActivateResult")
            EXPECT_TRUE(test::waitFor([&] { return activations() == before + 2; })) << test::fileText(options.stdoutPath);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(viewable()) << "the search hid the open panel";
        // The tray icon still toggles it away.
        watcher.activate(watcher.items().front());
        ASSERT_TRUE(test::waitFor([&] { return !viewable(); })) << "the tray click did not hide the panel";
    }

    test::endChild(program, std::chrono::seconds(10));
    EXPECT_EQ(program, -1);
}

std::string panelWindow(const test::RealDesktop& desktop) { return test::windowTitled(desktop, "Tavelo"); }
using test::geometryOf;
using Geometry = test::WindowGeometry;

class ProgramOnDesktop : public ::testing::TestWithParam<const char*> {};

// At scale 1.75 on 1920x1080 the panel is taller than the screen's work area.
TEST_P(ProgramOnDesktop, SecondStartPlacesTheWholePanelAtTheTrayEdgeAndAThirdHidesIt) {
    test::RealDesktop::Options desk;
    desk.tray = GetParam();
    desk.scale = "1.75";
    test::RealDesktop desktop(desk);
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());

    test::ChildOptions options;
    options.setEnv = desktop.environment();
    options.setEnv.push_back({"QT_QUICK_BACKEND", "software"});
    options.setEnv.push_back({"TAVELO_LOG", "stderr"});
    options.stdoutPath = std::string(std::getenv("HOME")) + "/program.log";
    options.stderrToStdout = true;
    pid_t program = test::startChild({TAVELO_PROGRAM}, options);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.firstItem().empty(); }))
        << "the tray icon never registered\n" << test::fileText(options.stdoutPath);
    // The pointer mid-screen, far from the tray.
    desktop.run({"xdotool", "mousemove", "960", "540"});

    test::ChildOptions second = options;
    second.stdoutPath += ".second";
    EXPECT_EQ(test::runChild({TAVELO_PROGRAM}, second), 0);
    const QRect area = test::workArea(desktop);
    ASSERT_TRUE(area.isValid()) << "no work area";
    const int top = area.top(), bottom = area.bottom() + 1, right = area.right() + 1;
    const bool atTop = std::string(GetParam()) == "top";
    // The second start returns before the first one has shown the panel.
    Geometry panel;
    EXPECT_TRUE(test::waitFor([&] {
        panel = geometryOf(desktop, panelWindow(desktop));
        return panel.viewable && panel.y >= top && panel.y + panel.height <= bottom &&
               (atTop ? panel.y - top : bottom - (panel.y + panel.height)) <= 10;
    })) << "the second start showed no whole panel at the tray's edge";
    // Whole, inside the work area, at the tray's edge and its right end (the gap is 4 px at 1.75).
    EXPECT_GE(panel.y, top);
    EXPECT_LE(panel.y + panel.height, bottom);
    EXPECT_LE(panel.x + panel.width, right);
    EXPECT_GE(panel.x, 0);
    if (atTop) {
        EXPECT_LE(panel.y - top, 10) << "not at the tray's edge";
    } else {
        EXPECT_LE(bottom - (panel.y + panel.height), 10) << "not at the tray's edge";
    }
    EXPECT_LE(right - (panel.x + panel.width), 10);

    // A reopen toggles as a tray click does.
    EXPECT_EQ(test::runChild({TAVELO_PROGRAM}, second), 0);
    EXPECT_TRUE(test::waitFor([&] { return !geometryOf(desktop, panelWindow(desktop)).viewable; })) << "the third start did not hide it";

    test::endChild(program, std::chrono::seconds(10));
    EXPECT_EQ(program, -1);
}

INSTANTIATE_TEST_SUITE_P(ProgramPanel, ProgramOnDesktop, ::testing::Values("top", "bottom"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tavelo
