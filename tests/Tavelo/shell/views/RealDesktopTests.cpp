// The panel on the real desktop of scripts/desktop (xfwm4, xfce4-panel's
// StatusNotifierItem tray, the colour-scheme portal): menus open at their
// control, the panel stays in the work area at the tray's edge, the tray icon's
// ink stands out on a light and a dark tray, and the host's clicks reach it.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/StatusItem.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "DesktopRig.h"
#include "ShellViewTestSupport.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/StandInModels.h"

#include <QApplication>
#include <QMenu>
#include <QQuickItem>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tavelo {
namespace {

// Starts the desktop and enters it; a desktop that cannot start skips (fails under CI).
#define ON_DESKTOP(desktop)                                                       \
    TAVELO_REQUIRE_PEER((desktop).started(), "scripts/desktop", (desktop).failure()); \
    ASSERT_NE((desktop).run({"xdpyinfo"}), "") << "no X server at " << (desktop).get("DISPLAY"); \
    (desktop).enter();                                                            \
    test::shellViewApplication()

QRect globalRect(QQuickItem* item) {
    const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
    return QRect(topLeft.toPoint(), QSize(static_cast<int>(item->width()), static_cast<int>(item->height())));
}

// An item of the panel's scene by name (views in loaders are not QObject children).
QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name)) return found;
    return nullptr;
}
QQuickItem* findItem(DesktopShell& shell, const char* name) {
    return findIn(shell.window().contentItem(), QString::fromLatin1(name));
}

std::vector<Station> stations(int count) {
    std::vector<Station> list;
    for (int i = 0; i < count; ++i) list.push_back(test::loopbackStation("Station " + std::to_string(i)));
    return list;
}

// The vertical gap between two rectangles that do not overlap in height; -1 when they do.
int verticalGap(QRect a, QRect b) {
    if (a.bottom() < b.top()) return b.top() - a.bottom() - 1;
    if (b.bottom() < a.top()) return a.top() - b.bottom() - 1;
    return -1;
}

QMenu* openMenu() {
    QMenu* menu = nullptr;
    test::settleUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    });
    return menu;
}

TEST(RealDesktop, MenusOpenAtTheirControlFromTheKeyboardAndBesideTheRowOnARightClick) {
    test::RealDesktop desktop;
    ON_DESKTOP(desktop);
    test::StandInModels m;
    m.favorites->setFavorites(stations(12));
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    // The pointer far from where the panel opens.
    desktop.run({"xdotool", "mousemove", "40", "1000"});
    shell.reopen();
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isActive(); })) << "the panel never took the focus";
    QQuickItem* list = findItem(shell, "favoritesList");
    ASSERT_TRUE(list);
    list->forceActiveFocus();
    list->setProperty("currentIndex", 5);
    test::settle();

    desktop.run({"xdotool", "key", "Menu"});
    QMenu* menu = openMenu();
    ASSERT_TRUE(menu) << "the Menu key opened no menu";
    const QRect row = globalRect(list->property("currentItem").value<QQuickItem*>());
    const QRect atKey = menu->geometry();
    EXPECT_FALSE(atKey.intersects(row)) << "the menu covers its row";
    EXPECT_GE(verticalGap(atKey, row), 0);
    EXPECT_LE(verticalGap(atKey, row), 40) << "menu " << atKey.y() << " row " << row.y();
    EXPECT_LE(std::abs(atKey.left() - row.left()), 40);
    menu->close();
    test::settle();

    // A right-click on another row: at the pointer, beside the row.
    list->setProperty("currentIndex", 2);
    test::settle();
    const QRect clicked = globalRect(list->property("currentItem").value<QQuickItem*>());
    const QPoint pointer = clicked.center() + QPoint(60, 0);
    desktop.run({"xdotool", "mousemove", std::to_string(pointer.x()), std::to_string(pointer.y()), "click", "3"});
    menu = openMenu();
    ASSERT_TRUE(menu) << "the right-click opened no menu";
    EXPECT_FALSE(menu->geometry().intersects(clicked)) << "the menu covers its row";
    EXPECT_LE(verticalGap(menu->geometry(), clicked), 40);
    EXPECT_LE(std::abs(menu->geometry().left() - pointer.x()), 4);
    menu->close();
    test::settle();

    // The settings button from the keyboard: under the button.
    QQuickItem* settings = findItem(shell, "settingsButton");
    ASSERT_TRUE(settings);
    settings->forceActiveFocus();
    desktop.run({"xdotool", "key", "space"});
    menu = openMenu();
    ASSERT_TRUE(menu) << "the settings button opened no menu";
    const QRect button = globalRect(settings);
    EXPECT_FALSE(menu->geometry().intersects(button)) << "the menu covers its button";
    EXPECT_LE(verticalGap(menu->geometry(), button), 40);
    // At the screen's right edge the menu shifts left, still reaching the button.
    EXPECT_LE(menu->geometry().left(), button.right());
    EXPECT_GE(menu->geometry().right(), button.left());
    menu->close();
    test::settle();
}

struct Placement {
    const char* tray;
    const char* scale;
};

// Printed as its values: gtest would print the raw bytes, pointers included.
void PrintTo(const Placement& p, std::ostream* out) { *out << "tray " << p.tray << ", scale " << p.scale; }

class PanelPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(PanelPlacement, ReopenShowsTheWholePanelAtTheTrayEdgeAndTogglesIt) {
    test::RealDesktop::Options options;
    options.tray = GetParam().tray;
    options.scale = GetParam().scale;
    test::RealDesktop desktop(options);
    ON_DESKTOP(desktop);
    test::StandInModels m;
    m.favorites->setFavorites(stations(20));
    m.player->setCurrentStation(test::loopbackStation("Playing"));  // the bar shows
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    desktop.run({"xdotool", "mousemove", "900", "500"});  // mid-screen, away from the tray

    shell.reopen();  // a second start: the host gave no place
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isExposed(); }));
    test::settle();
    QScreen* screen = shell.window().screen();
    const QRect area = screen->availableGeometry();
    const QRect panel = shell.window().geometry();
    EXPECT_TRUE(area.contains(panel)) << "panel " << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                                      << panel.height() << " area " << area.y() << " " << area.height();
    EXPECT_NE(area, screen->geometry()) << "the tray's panel took no room";
    constexpr int gap = ui::PanelWindow::kGap;
    if (std::string(GetParam().tray) == "top") {
        EXPECT_EQ(panel.top(), area.top() + gap);
    } else {
        EXPECT_EQ(panel.bottom(), area.bottom() - gap);
    }
    EXPECT_EQ(panel.right(), area.right() - gap);
    // The bar is whole on screen; the list gave way.
    QQuickItem* bar = findItem(shell, "playerBar");
    ASSERT_TRUE(bar && bar->isVisible());
    EXPECT_TRUE(screen->geometry().contains(globalRect(bar)));
    if (std::string(GetParam().scale) != "1") EXPECT_LT(findItem(shell, "content")->height(), 560);

    shell.reopen();  // as a second tray click
    EXPECT_TRUE(test::settleUntil([&] { return !shell.window().isVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(RealDesktop, PanelPlacement,
                         ::testing::Values(Placement{"top", "1"}, Placement{"bottom", "1"}, Placement{"top", "1.75"},
                                           Placement{"bottom", "1.75"}),
                         [](const auto& info) {
                             return std::string(info.param.tray) + (std::string(info.param.scale) == "1" ? "" : "Scaled");
                         });

// The icon's ink against the tray: at the 75th percentile of its pixels.
double inkContrast(std::vector<double> contrasts) {
    if (contrasts.size() < 20) return 0;
    std::sort(contrasts.begin(), contrasts.end());
    return contrasts[contrasts.size() / 4 * 3];
}

class TrayInk : public ::testing::TestWithParam<const char*> {};

TEST_P(TrayInk, TheIconStandsOutOnTheTrayAndItsClicksShowThePanel) {
    test::RealDesktop::Options options;
    options.scheme = GetParam();
    test::RealDesktop desktop(options);
    ON_DESKTOP(desktop);
    test::StandInModels m;
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    ASSERT_TRUE(test::settleUntil([&] { return !desktop.firstItem().empty(); }, std::chrono::seconds(10)));
    const bool dark = std::string(GetParam()) == "dark";
    ASSERT_TRUE(test::settleUntil([&] { return shell.statusItem()->dark() == dark; })) << "the portal's scheme never came";

    QScreen* screen = QGuiApplication::primaryScreen();
    const int trayHeight = screen->availableGeometry().top() - screen->geometry().top();
    ASSERT_GT(trayHeight, 10);
    test::TrayIcon ink;
    // The host redraws the icon a moment after it changes.
    test::settleUntil([&] {
        ink = test::trayIcon();
        return inkContrast(ink.contrasts) >= 3.0;
    });
    EXPECT_GE(inkContrast(ink.contrasts), 3.0) << GetParam() << " tray";
    ASSERT_TRUE(ink.box.isValid()) << "no icon on the tray";

    // The host's own click on the icon: the panel drops under it.
    const QPoint icon = ink.box.center();
    desktop.run({"xdotool", "mousemove", std::to_string(icon.x()), std::to_string(icon.y()), "click", "1"});
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isExposed(); })) << "the tray click showed no panel";
    test::settle();
    EXPECT_EQ(shell.window().geometry().top(), screen->availableGeometry().top() + ui::PanelWindow::kGap);
    shell.window().hide();
    test::settle();
    // A tray click within 300 ms of the panel losing focus only closes it; the
    // host's click above may have taken the focus just now.
    test::settleUntil([] { return false; }, std::chrono::milliseconds(400));

    // A host's ContextMenu (its right-click) does what a click does.
    pid_t call = desktop.spawn({"gdbus", "call", "--session", "--dest", desktop.firstItem(), "--object-path",
                                "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.ContextMenu", "100", "10"});
    EXPECT_TRUE(test::settleUntil([&] { return shell.window().isVisible(); })) << "ContextMenu showed no panel";
    test::endChild(call);
}

INSTANTIATE_TEST_SUITE_P(RealDesktop, TrayInk, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tavelo
