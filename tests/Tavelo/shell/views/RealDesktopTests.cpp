// The panel on the real desktop of scripts/desktop (xfwm4, xfce4-panel's
// StatusNotifierItem tray, the colour-scheme portal): menus open at their
// control or the pointer, the panel stays in the work area at the tray's edge,
// the tray icon's ink stands out on a light and a dark tray, and the host's
// clicks reach it; rows are drawn edge to edge, the selected tab's focus ring
// shows, and the restore window fits its error.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/StatusItem.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "DesktopRig.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/StandInModels.h"

#include <QAction>
#include <QCursor>
#include <QApplication>
#include <QMenu>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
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

TEST(RealDesktop, MenusOpenAtTheirControlFromTheKeyboardAndAtThePointerOnARightClick) {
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

    // A right-click on another row: its corner at the pointer, as the desktop's context menus open.
    list->setProperty("currentIndex", 2);
    test::settle();
    const QRect clicked = globalRect(list->property("currentItem").value<QQuickItem*>());
    const QPoint pointer = clicked.center() + QPoint(60, 0);
    desktop.run({"xdotool", "mousemove", std::to_string(pointer.x()), std::to_string(pointer.y()), "click", "3"});
    menu = openMenu();
    ASSERT_TRUE(menu) << "the right-click opened no menu; the panel " << (shell.window().isVisible() ? "shown" : "hidden")
                      << ", " << (shell.window().isActive() ? "active" : "inactive") << "; pointer at "
                      << QCursor::pos().x() << "," << QCursor::pos().y();
    EXPECT_LE((menu->geometry().topLeft() - pointer).manhattanLength(), 4)
        << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << ", pointer " << pointer.x() << ","
        << pointer.y();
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

// A window of the program taking the keyboard's grab (as its menus do) leaves
// the panel open, however late its focus events come in; another program's grab
// takes the focus away and hides it.
TEST(RealDesktop, AKeyboardGrabHidesThePanelOnlyWhenAnotherProgramTakesIt) {
    test::RealDesktop desktop;
    ON_DESKTOP(desktop);
    test::StandInModels m;
    m.favorites->setFavorites(stations(3));
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    shell.reopen();
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isActive(); })) << "the panel never took the focus";

    QWindow popup;
    popup.setFlags(Qt::Popup);
    popup.setGeometry(QRect(shell.window().position() + QPoint(20, 20), QSize(80, 40)));
    popup.show();
    ASSERT_TRUE(test::settleUntil([&] { return popup.isExposed(); }));
    ASSERT_TRUE(popup.setKeyboardGrabEnabled(true));
    ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == &popup; }))
        << "the grab took no focus from the panel";
    EXPECT_TRUE(shell.window().isVisible()) << "our own window's grab hid the panel";
    popup.setKeyboardGrabEnabled(false);
    popup.hide();
    EXPECT_TRUE(test::settleUntil([&] { return shell.window().isActive(); })) << "the panel did not get the focus back";

    // Another program: a window of its own that grabs the keyboard.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(
        xcb_connect(desktop.get("DISPLAY").c_str(), nullptr), &xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(other.get()));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data;
    const xcb_window_t window = xcb_generate_id(other.get());
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 40, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(other.get(), window);
    const std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> grab(
        xcb_grab_keyboard_reply(other.get(),
                                xcb_grab_keyboard(other.get(), 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                  XCB_GRAB_MODE_ASYNC),
                                nullptr),
        &std::free);
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS) << "the other program could not grab the keyboard";
    EXPECT_TRUE(test::settleUntil([&] { return !shell.window().isVisible(); }))
        << "the panel stayed open under another program's grab";
}

struct Screen {
    const char* size;
    const char* scale;
    const char* scheme;
};

// Printed as its values: gtest would print the raw bytes, pointers included.
void PrintTo(const Screen& s, std::ostream* out) { *out << s.size << ", scale " << s.scale << ", " << s.scheme; }

class MenuKeys : public ::testing::TestWithParam<Screen> {};

// Whether `c` is the tint of a highlighted menu row (the accent, light or dark).
bool highlighted(const QColor& c) { return c.hsvSaturation() > 120 && c.value() > 80; }

// The settings menu from its button, as a desktop menu: with nothing selected
// the first Up selects the last row and the first Down the first one, each
// scrolled into sight where the menu is taller than the screen; the selected
// row's highlight keeps the desktop's menu padding clear of the menu's edges.
TEST_P(MenuKeys, TheSettingsMenuKeepsItsPaddingAndTheFirstUpOrDownSelectsAnEnd) {
    test::RealDesktop::Options options;
    options.size = GetParam().size;
    options.scale = GetParam().scale;
    options.scheme = GetParam().scheme;
    test::RealDesktop desktop(options);
    ON_DESKTOP(desktop);
    test::StandInModels m;
    m.favorites->setFavorites(stations(3));
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    desktop.run({"xdotool", "mousemove", "40", "700"});
    shell.reopen();
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isActive(); })) << "the panel never took the focus";
    test::settle();
    QQuickItem* settings = findItem(shell, "settingsButton");
    ASSERT_TRUE(settings);
    for (const char* key : {"Up", "Down"}) {
        SCOPED_TRACE(key);
        settings->forceActiveFocus();
        desktop.run({"xdotool", "key", "space"});
        QMenu* menu = openMenu();
        ASSERT_TRUE(menu) << "the settings button opened no menu";
        // The rows a key can select, in order.
        std::vector<QAction*> rows;
        for (QAction* a : menu->actions())
            if (a->isVisible() && a->isEnabled() && !a->isSeparator()) rows.push_back(a);
        ASSERT_GT(rows.size(), 2u);
        QAction* expected = std::string(key) == "Up" ? rows.back() : rows.front();
        desktop.run({"xdotool", "key", key});
        EXPECT_TRUE(test::settleUntil([&] { return menu->activeAction() == expected; }))
            << (menu->activeAction() ? menu->activeAction()->text().toStdString() : "nothing") << " selected, not "
            << expected->text().toStdString();
        test::settle();
        EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(expected)))
            << expected->text().toStdString() << " out of sight at y " << menu->actionGeometry(expected).y() << " of "
            << menu->height();
        // The highlight on the screen: its gaps to the sides and to the end it lies at.
        QRect tint;
        QImage shot;
        const bool found = test::settleUntil([&] {
            shot = test::screenImage(menu->geometry());
            tint = QRect();
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (highlighted(shot.pixelColor(x, y))) tint |= QRect(x, y, 1, 1);
            return !tint.isEmpty();
        });
        ASSERT_TRUE(found) << "no highlighted row on the screen";
        const int end = std::string(key) == "Up" ? shot.height() - 1 - tint.bottom() : tint.top();
        const int gap = std::min({end, tint.left(), shot.width() - 1 - tint.right()});
        // A few points clear, in the screen's pixels: the frame's line alone is no padding.
        const double ratio = double(shot.width()) / menu->width();
        EXPECT_GE(gap, 4 * ratio) << "highlight at " << tint.x() << "," << tint.y() << " " << tint.width() << "x"
                                  << tint.height() << " in a menu of " << shot.width() << "x" << shot.height();
        menu->close();
        test::settle();
    }
}

INSTANTIATE_TEST_SUITE_P(RealDesktop, MenuKeys,
                         ::testing::Values(Screen{"1366x768", "1.5", "dark"}, Screen{"1920x1080", "1", "light"}),
                         [](const auto& info) { return std::string(info.param.scale) == "1" ? "Large" : "SmallScaled"; });

struct Placement {
    const char* tray;
    const char* scale;
};

// Printed as its values: gtest would print the raw bytes, pointers included.
void PrintTo(const Placement& p, std::ostream* out) { *out << "tray " << p.tray << ", scale " << p.scale; }

class PanelPlacement : public ::testing::TestWithParam<Placement> {};

// Shown where the host gives no place, the panel lies whole at the tray's edge
// from the moment it is mapped, and keeps there when the tray's panel grows.
TEST_P(PanelPlacement, ReopenShowsTheWholePanelAtTheTrayEdgeRefitsItAndTogglesIt) {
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
    const bool atTop = std::string(GetParam().tray) == "top";
    constexpr int gap = ui::PanelWindow::kGap;
    const auto print = [](QRect panel, QRect area) {
        return "panel " + test::rectText(panel) + " in the work area " + test::rectText(area);
    };
    const auto atTheTrayEdge = [&](QRect panel, QRect area) {
        return area.contains(panel) && panel.right() == area.right() - gap &&
               (atTop ? panel.top() == area.top() + gap : panel.bottom() == area.bottom() - gap);
    };

    shell.reopen();  // a second start: the host gave no place
    QScreen* screen = shell.window().screen();
    const QRect area = screen->availableGeometry();
    EXPECT_NE(area, screen->geometry()) << "the tray's panel took no room";
    // As it is mapped, before any event is handled: the size and place it keeps.
    const QRect mapped = shell.window().geometry();
    EXPECT_TRUE(atTheTrayEdge(mapped, area)) << "mapped as " << print(mapped, area);
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isExposed(); }));
    test::settle();
    EXPECT_EQ(print(shell.window().geometry(), area), print(mapped, area));
    // The bar is whole on screen; the list gave way.
    QQuickItem* bar = findItem(shell, "playerBar");
    ASSERT_TRUE(bar && bar->isVisible());
    EXPECT_TRUE(screen->geometry().contains(globalRect(bar)));
    if (std::string(GetParam().scale) != "1") EXPECT_LT(findItem(shell, "content")->height(), 560);

    // The tray's panel grows by a third of the work area while the panel shows.
    QRect grown = test::workArea(desktop);
    ASSERT_TRUE(grown.isValid()) << "no work area";
    const int more = grown.height() / 3;
    if (atTop) {
        grown.setTop(grown.top() + more);
    } else {
        grown.setBottom(grown.bottom() - more);
    }
    test::setWorkArea(desktop, grown);
    ASSERT_TRUE(test::settleUntil([&] { return screen->availableGeometry() != area; }))
        << "the work area kept its size";
    const QRect smaller = screen->availableGeometry();
    EXPECT_TRUE(test::settleUntil([&] { return atTheTrayEdge(shell.window().geometry(), smaller); }))
        << print(shell.window().geometry(), smaller);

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

struct Inks {
    const char* scheme;
    const char* panel;  // the tray's own colour
};

// Printed as its values: gtest would print the raw bytes, pointers included.
void PrintTo(const Inks& i, std::ostream* out) { *out << i.scheme << " scheme, " << i.panel << " tray"; }

class TrayInk : public ::testing::TestWithParam<Inks> {};

// The icon is inked for the tray it lies on, also where the tray's colour is
// not the program's scheme.
TEST_P(TrayInk, TheIconStandsOutOnTheTrayAndItsClicksShowThePanel) {
    test::RealDesktop::Options options;
    options.scheme = GetParam().scheme;
    options.panel = GetParam().panel;
    test::RealDesktop desktop(options);
    ON_DESKTOP(desktop);
    test::StandInModels m;
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    ASSERT_TRUE(test::settleUntil([&] { return !desktop.firstItem().empty(); }, std::chrono::seconds(10)));
    const bool dark = std::string(GetParam().scheme) == "dark";
    ASSERT_TRUE(test::settleUntil([&] { return ui::isDarkPalette() == dark; })) << "the portal's scheme never came";

    QScreen* screen = QGuiApplication::primaryScreen();
    const int trayHeight = screen->availableGeometry().top() - screen->geometry().top();
    ASSERT_GT(trayHeight, 10);
    test::TrayIcon ink;
    // The host redraws the icon a moment after it changes.
    test::settleUntil([&] {
        ink = test::trayIcon();
        return inkContrast(ink.contrasts) >= 3.0;
    });
    EXPECT_GE(inkContrast(ink.contrasts), 3.0) << GetParam().scheme << " scheme on a " << GetParam().panel << " tray";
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

INSTANTIATE_TEST_SUITE_P(RealDesktop, TrayInk,
                         ::testing::Values(Inks{"light", "light"}, Inks{"dark", "dark"}, Inks{"dark", "light"},
                                           Inks{"light", "dark"}),
                         [](const auto& info) {
                             return std::string(info.param.scheme) + "SchemeOn" +
                                    (std::string(info.param.panel) == "dark" ? "Dark" : "Light") + "Tray";
                         });

struct PlainDesktop {
    const char* what;
    const char* size;
    const char* scale;
    bool panel;  // a panel (a tray the program is told not to use) takes the bottom edge
};

// Printed as its values: gtest would print the raw bytes, pointers included.
void PrintTo(const PlainDesktop& d, std::ostream* out) { *out << d.what; }

class PlainWindowFit : public ::testing::TestWithParam<PlainDesktop> {};

// A number of a window's X property (xprop's "= a, b, c, d" form), by position.
std::vector<int> xNumbers(const test::RealDesktop& desktop, const std::string& id, const char* property) {
    std::vector<int> out;
    const std::string text = desktop.run({"xprop", "-id", id, property});
    const auto at = text.find('=');
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(at + 1));
    for (std::string n; std::getline(in, n, ',');) out.push_back(std::atoi(n.c_str()));
    return out;
}

// The size each window had when it first came on the screen.
class FirstExposures : public QObject {
public:
    std::map<const QWindow*, QSize> sizes;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Expose)
            if (auto* window = qobject_cast<QWindow*>(object); window && window->isExposed())
                sizes.emplace(window, window->size());
        return false;
    }
};

// The window without a tray: the window manager frames it, and the window with
// its frame lies whole in the work area, at the size it first came on the
// screen with; its top corners are drawn as its header (no black wedges where
// a rounded corner leaves the window unpainted).
TEST_P(PlainWindowFit, ThePlainWindowFitsTheWorkAreaWithItsFrameAndHasNoWedges) {
    test::RealDesktop::Options options;
    options.size = GetParam().size;
    options.scale = GetParam().scale;
    options.scheme = "dark";
    options.tray = "bottom";
    options.lateTray = !GetParam().panel;  // never started: no tray at all
    test::RealDesktop desktop(options);
    ON_DESKTOP(desktop);
    test::StandInModels m;
    m.favorites->setFavorites(stations(20));
    m.player->setCurrentStation(test::loopbackStation("Playing"));  // the bar shows
    DesktopShell::Options shellOptions;
    shellOptions.useTray = false;
    shellOptions.showWithoutTray = true;
    FirstExposures exposures;
    qApp->installEventFilter(&exposures);
    DesktopShell shell(m.favorites, m.player, m.settings, shellOptions);
    ASSERT_FALSE(shell.hasTray());
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isExposed(); })) << "the plain window never showed";
    const std::string id = "0x" + QString::number(shell.window().winId(), 16).toStdString();
    const QRect area = test::workArea(desktop);
    ASSERT_TRUE(area.isValid()) << "no work area";
    // The frame, as the window manager tells it, once it framed the window.
    std::vector<int> extents;
    ASSERT_TRUE(test::settleUntil([&] {
        extents = xNumbers(desktop, id, "_NET_FRAME_EXTENTS");
        return extents.size() == 4 && extents[2] > 0;
    })) << "the window manager never framed the window";
    const auto framed = [&] {
        const test::WindowGeometry g = test::geometryOf(desktop, id);
        return g.rect().adjusted(-extents[0], -extents[2], extents[1], extents[3]);
    };
    // Refitted once the frame is known: settled, it lies whole in the work area.
    test::settleUntil([&] { return area.contains(framed()); });
    test::settle();
    EXPECT_TRUE(area.contains(framed())) << "window with its frame " << test::rectText(framed())
                                         << " in the work area " << test::rectText(area);
    qApp->removeEventFilter(&exposures);
    ASSERT_TRUE(exposures.sizes.count(&shell.window()));
    const auto text = [](QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); };
    EXPECT_EQ(text(exposures.sizes[&shell.window()]), text(shell.window().size())) << "came on the screen at another size";
    // The bar, the panel's last row, is on screen inside the frame.
    QQuickItem* bar = findItem(shell, "playerBar");
    ASSERT_TRUE(bar && bar->isVisible());
    EXPECT_TRUE(shell.window().screen()->availableGeometry().contains(globalRect(bar)));

    // The top corners as the screen shows them: the header's colour, as a
    // little further in along the same line.
    const QRect window = shell.window().geometry();
    const QImage top = test::screenImage(QRect(window.x(), window.y(), window.width(), 3));
    ASSERT_FALSE(top.isNull());
    const int in = 30 * top.width() / window.width();  // past the rounded corner, in screen pixels
    for (const int x : {0, top.width() - 1}) {
        const int inner = x == 0 ? in : top.width() - 1 - in;
        EXPECT_EQ(QColor(top.pixel(x, 1)).name().toStdString(), QColor(top.pixel(inner, 1)).name().toStdString())
            << (x == 0 ? "left" : "right") << " corner";
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealDesktop, PlainWindowFit,
    ::testing::Values(PlainDesktop{"small screen at 1.5, no tray", "1366x768", "1.5", false},
                      PlainDesktop{"small screen at 1.5, a panel at the bottom", "1366x768", "1.5", true},
                      PlainDesktop{"large screen, no tray", "1920x1080", "1", false}),
    [](const auto& info) {
        return std::string(std::string(info.param.size) == "1920x1080" ? "Large" : "SmallScaled") +
               (info.param.panel ? "WithPanel" : "NoTray");
    });

// Shows the panel from the tray with the pointer far from it, and waits for it to take the keys.
void showPanel(const test::RealDesktop& desktop, DesktopShell& shell) {
    desktop.run({"xdotool", "mousemove", "40", "1000"});
    shell.reopen();
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isActive(); })) << "the panel never took the focus";
    test::settle();
}

// Where a horizontal line of the panel differs from a reference line: its
// distance from the panel's left and right edges (-1 when nothing differs).
struct Span {
    int left = -1, right = -1;
};
Span differingSpan(const QImage& image, int line, int reference) {
    Span span;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb a = image.pixel(x, line), b = image.pixel(x, reference);
        if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 6) continue;
        if (span.left < 0) span.left = x;
        span.right = image.width() - 1 - x;
    }
    return span;
}

TEST(RealDesktop, TheCurrentRowsTintAndTheSeparatorsReachBothEdgesAlike) {
    test::RealDesktop desktop;
    ON_DESKTOP(desktop);
    test::StandInModels m;
    const auto list = stations(3);
    m.favorites->setFavorites(list);
    m.player->setCurrentStation(list[0]);
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    showPanel(desktop, shell);
    QQuickItem* current = findItem(shell, "favoriteRow-Station 0");
    QQuickItem* other = findItem(shell, "favoriteRow-Station 1");
    ASSERT_TRUE(current && other);
    const QRect panel = shell.window().geometry();
    const QRect first = globalRect(current), second = globalRect(other);
    const QImage image = test::screenImage(QRect(panel.left(), first.top(), panel.width(), second.bottom() - first.top() + 1));
    const int top = first.top();
    struct Case {
        const char* what;
        int line, reference;  // screen rows
    };
    for (const Case& c : {Case{"current-row tint", first.top() + 3, second.top() + 3},
                          Case{"separator", second.bottom(), second.top() + 3}}) {
        SCOPED_TRACE(c.what);
        const Span span = differingSpan(image, c.line - top, c.reference - top);
        ASSERT_GE(span.left, 0) << "nothing drawn";
        EXPECT_LE(std::abs(span.left - span.right), 1) << "left " << span.left << ", right " << span.right;
    }
}

// Whether a focus ring drawn in `focused` (where it differs from `plain`) stands
// out from what lies around it: the share of its borders to undrawn pixels whose contrast is at least 2.
double ringStandsOut(const QImage& plain, const QImage& focused) {
    const auto drawn = [&](int x, int y) {
        const QRgb a = plain.pixel(x, y), b = focused.pixel(x, y);
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) >= 24;
    };
    int borders = 0, clear = 0;
    for (int y = 1; y < plain.height() - 1; ++y)
        for (int x = 1; x < plain.width() - 1; ++x) {
            if (!drawn(x, y)) continue;
            for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                if (drawn(x + d.x(), y + d.y())) continue;
                ++borders;
                const double c = test::contrast(test::luminance(focused.pixel(x, y)),
                                                test::luminance(focused.pixel(x + d.x(), y + d.y())));
                clear += c >= 2.0;
            }
        }
    return borders ? double(clear) / borders : 0;
}

class SelectedTabRing : public ::testing::TestWithParam<const char*> {};

TEST_P(SelectedTabRing, TheSelectedTabShowsItsFocusRingWhenReachedWithTab) {
    test::RealDesktop::Options options;
    options.scheme = GetParam();
    test::RealDesktop desktop(options);
    ON_DESKTOP(desktop);
    test::StandInModels m;
    m.favorites->setFavorites(stations(2));
    DesktopShell shell(m.favorites, m.player, m.settings, {});
    ASSERT_TRUE(shell.hasTray());
    showPanel(desktop, shell);
    const bool dark = std::string(GetParam()) == "dark";
    ASSERT_TRUE(test::settleUntil([&] { return shell.statusItem()->dark() == dark; })) << "the portal's scheme never came";
    QQuickItem* segment = findItem(shell, "segment-Favorites");
    ASSERT_TRUE(segment);
    const QRect area = globalRect(segment).adjusted(-3, -3, 3, 3);
    test::settle();
    const QImage plain = test::screenImage(area);
    for (int i = 0; i < 12 && !segment->hasActiveFocus(); ++i) {
        desktop.run({"xdotool", "key", "Tab"});
        test::settleUntil([&] { return segment->hasActiveFocus(); }, std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(segment->hasActiveFocus()) << "Tab never reached the selected tab";
    test::settle();
    QImage focused;
    test::settleUntil([&] {
        focused = test::screenImage(area);
        return focused != plain;
    });
    EXPECT_GE(ringStandsOut(plain, focused), 0.85) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(RealDesktop, SelectedTabRing, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

TEST(RealDesktop, AFailedRestoreShowsItsErrorInsideTheWindowAndTurnsRestoreOff) {
    test::RealDesktop desktop;
    ON_DESKTOP(desktop);
    test::StandInModels m;
    auto dialogs = std::make_shared<test::PickingDialogs>();
    DesktopShell::Options options;
    options.dialogs = dialogs;
    DesktopShell shell(m.favorites, m.player, m.settings, options);
    const auto path = std::filesystem::path(std::getenv("HOME")) / "corrupt.tavelobackup";
    std::ofstream(path) << "not a backup";
    dialogs->answer = path;
    shell.controller().actions().runRestore();
    QWindow* window = nullptr;
    ASSERT_TRUE(test::settleUntil([&] {
        window = shell.restoreWindow().window();
        return window && window->isExposed();
    }));
    auto* quick = qobject_cast<QQuickWindow*>(window);
    ASSERT_TRUE(quick);
    QQuickItem* restore = findIn(quick->contentItem(), QStringLiteral("restoreConfirm"));
    QQuickItem* cancel = findIn(quick->contentItem(), QStringLiteral("restoreCancel"));
    ASSERT_TRUE(restore && cancel);
    const auto onScreen = [&] { return test::geometryOf(desktop, test::windowTitled(desktop, "Restore Tavelo Backup")); };
    ASSERT_TRUE(test::settleUntil([&] { return onScreen().viewable; }));
    const int before = onScreen().height;

    const QPoint button = globalRect(restore).center();
    desktop.run({"xdotool", "mousemove", std::to_string(button.x()), std::to_string(button.y()), "click", "1"});
    ASSERT_TRUE(test::settleUntil([&] { return !shell.restoreWindow().errorText().isEmpty(); })) << "the restore never failed";
    // The window grows for the error line: both buttons whole inside it.
    EXPECT_TRUE(test::settleUntil([&] { return onScreen().height > before; }))
        << "the window kept its height " << before;
    test::settle();
    const QRect frame = onScreen().rect();
    for (QQuickItem* b : {cancel, restore})
        EXPECT_TRUE(frame.contains(globalRect(b))) << b->objectName().toStdString() << " is cut off";
    // The same bad file cannot be restored again; another pick can.
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    shell.controller().actions().runRestore();
    EXPECT_TRUE(test::settleUntil([&] { return restore->isEnabled() && shell.restoreWindow().errorText().isEmpty(); }));
    EXPECT_TRUE(test::settleUntil([&] { return onScreen().height == before; })) << "the window did not shrink back";
    shell.restoreWindow().cancel();
    RestoreCoordinator::shared().pendingData.reset();
}

}  // namespace
}  // namespace tavelo
