// The real program on a desktop of its own: its tray icon registers, a second
// start without links shows the panel, and the icon's Activate hides it again.

#include "DesktopRig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace tavelo {
namespace {

bool waitFor(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(20), std::chrono::milliseconds(20)); }

TEST(ProgramPanel, TrayIconAndSecondStartShowThePanel) {
    test::Xvfb x;
    TAVELO_REQUIRE_PEER(x.started(), "Xvfb", "no free display");
    test::PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    test::StandInWatcher watcher;

    test::ChildOptions options;
    options.setEnv = {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_QUICK_BACKEND", "software"},
                      {"TAVELO_LOG", "stderr"}};
    options.stdoutPath = std::string(std::getenv("HOME")) + "/program.log";
    options.stderrToStdout = true;
    pid_t program = test::startChild({TAVELO_PROGRAM}, options);
    ASSERT_GT(program, 0);

    // The panel: the top-level window titled "Tavelo" that carries a class (Qt's
    // helper windows carry none); viewable when mapped.
    const auto viewable = [&] {
        const std::string tree = bus.run({"xwininfo", "-display", x.display(), "-root", "-tree"}).output;
        const auto at = tree.find("\"Tavelo\": (\"");
        if (at == std::string::npos) return false;
        const auto start = tree.rfind("0x", at);
        const std::string id = tree.substr(start, tree.find(' ', start) - start);
        return bus.run({"xwininfo", "-display", x.display(), "-id", id}).output.find("IsViewable") != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return !watcher.items().empty(); })) << "the tray icon never registered";
    EXPECT_FALSE(viewable());

    // A second start without links hands an activation to the first and exits.
    test::ChildOptions second = options;
    second.stdoutPath += ".second";
    EXPECT_EQ(test::runChild({TAVELO_PROGRAM}, second), 0);
    EXPECT_TRUE(waitFor(viewable)) << "the panel did not show; windows:\n"
                                   << bus.run({"xwininfo", "-display", x.display(), "-root", "-tree"}).output;

    watcher.activate(watcher.items().front());
    EXPECT_TRUE(waitFor([&] { return !viewable(); })) << "the tray click did not hide the panel";

    test::endChild(program, std::chrono::seconds(10));
    EXPECT_EQ(program, -1);
}

}  // namespace
}  // namespace tavelo
