// The real program started on the desktop of scripts/desktop before the
// desktop's panel and tray (at login): it shows nothing while it waits for
// the tray, its icon registers with the StatusNotifier host once the tray is
// up, and a click on the icon drops the panel at the tray. Started by hand on
// a desktop without a tray, it shows its plain window at once.

#include "Platform/ui/PanelWindow.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "DesktopRig.h"
#include "ProgramRig.h"
#include "ShellViewTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/Wait.h"

#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

test::RealDesktop::Options lateTray() {
    test::RealDesktop::Options options;
    options.lateTray = true;
    return options;
}

// A desktop whose tray comes only with startTray(), if at all.
class ProgramBeforeTheTray : public test::ProgramOnRealDesktop {
protected:
    ProgramBeforeTheTray() : ProgramOnRealDesktop(lateTray()) {}

    // Starts the program with these arguments and waits until it runs.
    void startProgram(std::vector<std::string> args) {
        useOwnFolders();
        test::ChildOptions options;
        options.setEnv = desktop.environment();
        options.setEnv.push_back({"QT_QUICK_BACKEND", "software"});
        options.setEnv.push_back({"TAVELO_LOG", "stderr"});
        options.stdoutPath = log;
        options.stderrToStdout = true;
        args.insert(args.begin(), TAVELO_PROGRAM);
        program = test::startChild(args, options);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(test::waitFor([&] { return programLog().find("App session started") != std::string::npos; }))
            << "the program did not start";
    }
};

TEST_F(ProgramBeforeTheTray, ItsIconRegistersOnceTheTrayComesAndItsClickShowsThePanelAtTheTray) {
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    ASSERT_NO_FATAL_FAILURE(startProgram({DesktopShell::kLoginArgument}));
    // Waiting for the tray, it shows no plain window (a slow machine only makes
    // this look shorter, never fail). Kept short: the program waits 15 s at most.
    const auto panelShows = [&] { return test::geometryOf(desktop, test::windowTitled(desktop, "Tavelo")).viewable; };
    EXPECT_FALSE(test::waitUntil(panelShows, 1s)) << "the plain window showed before the tray came";

    ASSERT_TRUE(desktop.startTray()) << desktop.failure();
    ASSERT_TRUE(test::waitFor([&] { return !desktop.firstItem().empty(); })) << "the tray icon never registered";

    // The icon on the tray, read from the screen, and the host's own click on it.
    desktop.enter();
    test::shellViewApplication();
    test::TrayIcon icon;
    ASSERT_TRUE(test::waitFor([&] {
        icon = test::trayIcon();
        return icon.box.isValid();
    })) << "no icon on the tray";
    const QPoint at = icon.box.center();
    desktop.run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    test::WindowGeometry shown;
    ASSERT_TRUE(test::waitFor([&] {
        shown = test::geometryOf(desktop, test::windowTitled(desktop, "Tavelo"));
        return shown.viewable && shown.width > 0;
    })) << "the tray click showed no panel";
    // Whole in the work area, a gap under the tray, and under the icon it came from.
    const QRect area = test::workArea(desktop);
    constexpr int gap = ui::PanelWindow::kGap;
    EXPECT_TRUE(area.contains(shown.rect()) && shown.y == area.top() + gap && shown.rect().left() <= at.x() &&
                shown.rect().right() + gap + 1 >= at.x())
        << "panel " << test::rectText(shown.rect()) << " in the work area " << test::rectText(area) << ", icon at "
        << at.x() << "," << at.y();
}

// A desktop whose tray never comes, as GNOME Shell without a tray extension.
using ProgramWithoutATray = ProgramBeforeTheTray;

TEST_F(ProgramWithoutATray, StartedByHandItShowsThePlainWindowWithoutWaitingForATray) {
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    ASSERT_NO_FATAL_FAILURE(startProgram({}));
    // Well inside the tray wait of a start at login (15 s), with room for a
    // loaded machine under the sanitizers to build the panel.
    test::WindowGeometry shown;
    EXPECT_TRUE(test::waitFor(
        [&] {
            shown = test::geometryOf(desktop, test::windowTitled(desktop, "Tavelo"));
            return shown.viewable && shown.width > 0;
        },
        10s))
        << "no plain window within 10 s\n"
        << programLog();
    EXPECT_EQ(programLog().find("No StatusNotifier tray host came within the wait"), std::string::npos) << programLog();
}

}  // namespace
}  // namespace tavelo
