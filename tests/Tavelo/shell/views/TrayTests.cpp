// The tray icon under a real X server (Xvfb) and a private session bus: with a
// stand-in StatusNotifierWatcher the icon registers and its Activate toggles
// the panel; without one the panel is a plain window.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "DesktopRig.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>


namespace tavelo {
namespace {

using Models = test::StandInModels;

TEST(Tray, ItemRegistersAndActivateTogglesThePanel) {
    // Locals are destroyed in reverse order, so the shell goes first and the bus and the X server
    // outlive everything in the test that talks to them.
    test::Xvfb x;
    TAVELO_REQUIRE_PEER(x.started(), "Xvfb", "no free display");
    test::PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    // Must be on the bus before the shell is built below, because hasTray() is checked right after
    // construction, with no waiting.
    test::StandInWatcher watcher;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt reads DISPLAY and QT_QPA_PLATFORM when the application object is constructed, so both are
    // set before this call.
    test::shellViewApplication();

    Models m;
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    EXPECT_EQ(shell.window().style(), ui::PanelWindow::Style::dropDown);
    // The icon's registration reaches the watcher over the bus, some time after the constructor
    // returns. The wait is an ASSERT because front() below needs at least one item.
    ASSERT_TRUE(test::settleUntil([&] { return !watcher.items().empty(); }));
    EXPECT_FALSE(shell.window().isVisible());

    watcher.activate(watcher.items().front());
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isVisible(); }));
    EXPECT_TRUE(shell.window().flags() & Qt::FramelessWindowHint);
    // The same item is activated again: the first call showed the panel, this one has to hide it.
    watcher.activate(watcher.items().front());
    EXPECT_TRUE(test::settleUntil([&] { return !shell.window().isVisible(); }));
}

TEST(Tray, WithoutATrayThePanelIsAPlainWindow) {
    test::Xvfb x;
    TAVELO_REQUIRE_PEER(x.started(), "Xvfb", "no free display");
    test::PrivateSessionBus bus;  // a bus without any watcher
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test::shellViewApplication();

    Models m;
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    EXPECT_FALSE(shell.hasTray());
    EXPECT_EQ(shell.window().style(), ui::PanelWindow::Style::plainWindow);
    // There is no icon to activate here, so the test brings the panel up itself.
    shell.showPanel();
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isVisible(); }));
    EXPECT_EQ(shell.window().title(), "Tavelo");
    shell.window().close();  // closing only hides
    test::settle();
    EXPECT_FALSE(shell.window().isVisible());
}

}  // namespace
}  // namespace tavelo
