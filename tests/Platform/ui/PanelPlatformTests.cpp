#include "Platform/system/LoginItem.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/PopupMenu.h"
#include "Platform/ui/SymbolMap.h"
#include "Platform/ui/UrlOpener.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QAction>
#include <QMenu>
#include <QRawFont>
#include <QStyle>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavelo {
namespace {

// One offscreen application per test process, kept to the end (Qt's statics outlive it).
void ensureApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QCoreApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
}

TEST(UrlOpener, OnlyWellFormedWebLinksPass) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://music.apple.com/us/album/x?i=1", true},
        {"http://127.0.0.1:8080/a", true},
        {"HTTPS://open.spotify.com/search/a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"spotify:track:1", false},
        {"https://", false},
        {"https://a.example/ b", false},
        {"https://a.example/\n", false},
        {"mailto:x@example.org", false},
        {"", false},
        {"-oProxyCommand=x", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(ui::UrlOpener::isAllowed(url), allowed) << url;
    EXPECT_TRUE(ui::UrlOpener::isAllowed("mailto:feedback@tavelo.app?subject=Tavelo%20Feedback", true));
}

TEST(SymbolMap, EverySymbolIsInTheIconFont) {
    ensureApplication();
    const QRawFont font(QString::fromUtf8(ui::SymbolMap::kFontFile), 16);
    ASSERT_TRUE(font.isValid()) << "fonts-material-design-icons-iconfont is not installed";
    for (const auto& name : ui::SymbolMap::names()) {
        EXPECT_TRUE(font.supportsCharacter(ui::SymbolMap::codepoint(name))) << name;
    }
    // State-bearing pairs differ.
    EXPECT_NE(ui::SymbolMap::codepoint("shazam.logo"), ui::SymbolMap::codepoint("shazam.logo.fill"));
    EXPECT_NE(ui::SymbolMap::codepoint("play.fill"), ui::SymbolMap::codepoint("pause.fill"));
    EXPECT_NE(ui::SymbolMap::codepoint("pencil.circle.fill"), ui::SymbolMap::codepoint("checkmark.circle.fill"));
    EXPECT_EQ(ui::SymbolMap::codepoint("no.such.symbol"), 0u);
}

TEST(LoginItem, AutostartEntryQuotesItsCommand) {
    const auto folder = std::filesystem::path(std::getenv("HOME")) / "my apps" / "50%";
    const std::string exe = (folder / "tavelo").string();
    EXPECT_EQ(system::LoginItem::execLine({exe}), "\"" + std::string(std::getenv("HOME")) + "/my apps/50%%/tavelo\"");
    EXPECT_EQ(system::LoginItem::execLine({"/usr/bin/tavelo"}), "/usr/bin/tavelo");
    EXPECT_EQ(system::LoginItem::execLine({"/opt/a$b"}), "\"/opt/a\\\\$b\"");

    system::LoginItem item(std::filesystem::path(std::getenv("HOME")) / ".config/autostart/t.desktop", {exe});
    EXPECT_EQ(item.status(), system::LoginItem::Status::notRegistered);
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), system::LoginItem::Status::enabled);
    std::ifstream in(item.file());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"" + std::string(std::getenv("HOME")) + "/my apps/50%%/tavelo\"\n"), std::string::npos);
    ASSERT_TRUE(item.unregisterItem());
    EXPECT_EQ(item.status(), system::LoginItem::Status::notRegistered);
}

TEST(PopupMenu, TreeBecomesAMenuWhoseRowsRunTheirActions) {
    ensureApplication();

    std::vector<std::string> ran;
    ui::MenuTree tree;
    tree.push_back(ui::MenuNode::header("Backup & Restore"));
    tree.push_back(ui::MenuNode::item("Checked", [&] { ran.push_back("checked"); }, true));
    ui::MenuNode disabled = ui::MenuNode::item("Off", [&] { ran.push_back("off"); });
    disabled.enabled = false;
    tree.push_back(disabled);
    tree.push_back(ui::MenuNode::separator());
    ui::MenuNode quit = ui::MenuNode::item("Quit", [&] { ran.push_back("quit"); });
    quit.shortcut = "Ctrl+Q";
    tree.push_back(quit);
    ui::MenuNode sub = ui::MenuNode::submenu("More", {ui::MenuNode::item("Inner", [&] { ran.push_back("inner"); })});
    sub.checked = true;
    tree.push_back(sub);

    auto menu = ui::PopupMenu::build(tree, false);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(qobject_cast<QWidgetAction*>(actions[0]));  // a header is a label, not a command
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    ASSERT_TRUE(actions[5]->menu());
    EXPECT_TRUE(actions[5]->isChecked());
    actions[1]->trigger();
    actions[4]->trigger();
    actions[5]->menu()->actions()[0]->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"checked", "quit", "inner"}));

    // An ampersand in a title is shown, not taken as a mnemonic.
    auto escaped = ui::PopupMenu::build({ui::MenuNode::item("Rock & Roll", {})}, false);
    EXPECT_EQ(escaped->actions()[0]->text(), "Rock && Roll");
}

// The ink of a menu's check column (pixels far from the row's background), row by row.
std::vector<bool> checkInk(QMenu& menu, QAction* row) {
    const QImage image = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    // Inside the menu's frame line, which only the light palette shows.
    const QRect rect = menu.actionGeometry(row).adjusted(2, 2, -2, -2);
    const int top = int(rect.top() * scale), bottom = int(rect.bottom() * scale), right = int((rect.left() + rect.height()) * scale);
    // Beyond the row's text, inside the frame.
    const QColor background = image.pixelColor(int((rect.right() - 4) * scale), (top + bottom) / 2);
    std::vector<bool> ink;
    for (int y = top; y <= bottom; ++y)
        for (int x = int(rect.left() * scale); x < right; ++x) {
            const QColor c = image.pixelColor(x, y);
            ink.push_back(std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                              std::abs(c.blue() - background.blue()) > 180);
        }
    return ink;
}

TEST(PopupMenu, ACheckedRowShowsTheSameTickLightAndDark) {
    ensureApplication();
    QPalette dark = QApplication::palette();
    for (auto [role, colour] : {std::pair{QPalette::Window, QColor(0x2b, 0x2b, 0x2d)}, {QPalette::Base, QColor(0x1e, 0x1e, 0x20)},
                                {QPalette::Button, QColor(0x3a, 0x3a, 0x3c)}, {QPalette::Text, QColor(Qt::white)},
                                {QPalette::WindowText, QColor(Qt::white)}, {QPalette::ButtonText, QColor(Qt::white)}})
        dark.setColor(role, colour);
    std::vector<std::vector<bool>> looks;
    for (const QPalette& palette : {QApplication::palette(), dark}) {
        auto menu = ui::PopupMenu::build({ui::MenuNode::item("Checked", {}, true), ui::MenuNode::item("Not", {})}, false);
        menu->setPalette(palette);
        menu->adjustSize();
        const auto checked = checkInk(*menu, menu->actions()[0]);
        const auto unchecked = checkInk(*menu, menu->actions()[1]);
        EXPECT_GT(std::count(checked.begin(), checked.end(), true), 10);  // a tick
        EXPECT_EQ(std::count(unchecked.begin(), unchecked.end(), true), 0);  // nothing, not an empty box
        looks.push_back(checked);
    }
    ASSERT_EQ(looks[0].size(), looks[1].size());
    int differing = 0, inked = 0;
    for (std::size_t i = 0; i < looks[0].size(); ++i) differing += looks[0][i] != looks[1][i], inked += looks[0][i];
    EXPECT_LE(differing, inked / 10) << "of " << inked;
}

// The reddest pixel of a menu row's text, and how many pixels are plainly red.
std::pair<QColor, int> redInk(QMenu& menu, QAction* row) {
    const QImage image = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    const QRect rect = menu.actionGeometry(row).adjusted(2, 2, -2, -2);
    QColor reddest(Qt::black);
    int red = 0;
    const auto redness = [](const QColor& c) { return c.red() - std::max(c.green(), c.blue()); };
    for (int y = int(rect.top() * scale); y <= int(rect.bottom() * scale); ++y)
        for (int x = int(rect.left() * scale); x <= int(rect.right() * scale); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (redness(c) > 100) ++red;
            if (redness(c) > redness(reddest)) reddest = c;
        }
    return {reddest, red};
}

// A destructive row ("Delete") is drawn in the desktop's destructive red of the
// scheme, its neighbours in the text colour.
TEST(PopupMenu, ADestructiveRowIsDrawnInTheSchemesRed) {
    ensureApplication();
    struct Case {
        const char* name;
        bool dark;
        QPalette palette;
        QColor red;
    };
    for (const Case& c : {Case{"light", false, QApplication::style()->standardPalette(), QColor(0xff, 0x3b, 0x30)},
                          Case{"dark", true, ui::darkPalette(), QColor(0xff, 0x45, 0x3a)}}) {
        SCOPED_TRACE(c.name);
        ui::MenuNode remove = ui::MenuNode::item("Delete", {});
        remove.destructive = true;
        auto menu = ui::PopupMenu::build({ui::MenuNode::item("Move Up", {}), ui::MenuNode::separator(), remove}, c.dark);
        menu->setPalette(c.palette);
        menu->adjustSize();
        const auto [reddest, red] = redInk(*menu, menu->actions()[2]);
        EXPECT_GT(red, 10) << "Delete is not red";
        EXPECT_LE(std::abs(reddest.red() - c.red.red()) + std::abs(reddest.green() - c.red.green()) +
                      std::abs(reddest.blue() - c.red.blue()),
                  60)
            << reddest.name().toStdString();
        EXPECT_EQ(redInk(*menu, menu->actions()[0]).second, 0) << "Move Up is red";
    }
}

TEST(PopupMenu, OpensAtItsControlAndNeverOverTheRowItBelongsTo) {
    const QRect area(0, 30, 1920, 1050);  // a tray panel takes the top 30 px
    const QSize menu(200, 300);
    struct Case {
        const char* what;
        ui::MenuAnchor anchor;
        QPoint expected;
    };
    const std::vector<Case> cases{
        {"a point is honoured", ui::MenuAnchor::point({500, 400}), {500, 400}},
        {"a point near the bottom moves up to fit", ui::MenuAnchor::point({500, 1000}), {500, 780}},
        {"a point past the right edge moves in", ui::MenuAnchor::point({1850, 400}), {1720, 400}},
        {"under its row", ui::MenuAnchor::beside(500, 400, 430), {500, 431}},
        {"over its row when there is no room under it", ui::MenuAnchor::beside(500, 900, 930), {500, 600}},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::PopupMenu::place(c.anchor, menu, area), c.expected) << c.what;
}

// A submenu opens beside its menu, never over it: a cascade that turned left at
// the screen's edge keeps going left while there is room.
TEST(PopupMenu, ASubmenuOpensClearOfItsMenuAndACascadeKeepsItsSide) {
    const QRect area(0, 0, 1366, 728);
    const QRect menu(1000, 100, 300, 600);  // near the right edge: no room for 200 on its right
    const QRect leftOf(700, 100, 300, 400);  // a submenu that turned left
    struct Case {
        const char* what;
        QRect submenu, menu;
        bool cascadesLeft;
        int expected;
    };
    const std::vector<Case> cases{
        {"Qt's place on the right is kept", QRect(200, 100, 200, 300), QRect(0, 100, 198, 600), false, 200},
        {"no room on the right: left of the menu, not over its padding", QRect(806, 120, 200, 300), menu, false, 800},
        {"a cascade that turned left goes on left", QRect(1000, 150, 200, 300), leftOf, true, 500},
        {"a cascade left with no room left turns right", QRect(100, 150, 200, 300), QRect(100, 100, 300, 400), true, 400},
        {"put back over its menu by Qt: moved clear to the right", QRect(300, 150, 200, 300), QRect(100, 100, 300, 400), false, 400},
    };
    for (const auto& c : cases) {
        const int left = ui::PopupMenu::submenuLeft(c.submenu, c.menu, c.cascadesLeft, area);
        EXPECT_EQ(left, c.expected) << c.what;
        EXPECT_FALSE(QRect(left, c.submenu.top(), c.submenu.width(), c.submenu.height()).intersects(c.menu)) << c.what;
    }
}

// A menu taller than the screen scrolls a row for each notch of the wheel.
// Rows as the settings menu has them: headers, notes, separators and submenus
// among the commands, each of a height of its own, the pointer resting on the
// menu as a real one does. Each notch brings the next row (or the one before)
// to the top of the rows in sight, so the rows move by that row's height (a
// separator goes with the row above it); the notch that leaves the top makes
// room for the top arrow too. At an end the end row is wholly in sight and
// further notches move nothing. (Centring the row next to the middle one, as
// before, moved such rows by 2 to 30 pixels a notch.)
TEST(PopupMenu, EachNotchOfTheWheelScrollsATallMenuByOneRow) {
    ensureApplication();
    ui::MenuTree tree;
    for (int i = 0; i < 14; ++i) {
        const std::string n = std::to_string(i);
        tree.push_back(ui::MenuNode::header("Section " + n));
        for (int j = 0; j < 3; ++j) tree.push_back(ui::MenuNode::item("Row " + n + "." + std::to_string(j), {}));
        tree.push_back(ui::MenuNode::submenu("More " + n, {ui::MenuNode::item("Inner", {})}));
        if (i % 3 == 0) tree.push_back(ui::MenuNode::note("A note that tells what the rows above do"));
        tree.push_back(ui::MenuNode::separator());
    }
    QMenu* menu = ui::PopupMenu::show(tree, false, ui::MenuAnchor::point(QPoint(10, 0)));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // A separator goes with the row above it.
    std::vector<QAction*> rows;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && menu->actionGeometry(action).height() > 0) rows.push_back(action);
    const auto place = [&](std::size_t i) { return menu->actionGeometry(rows[i]); };
    const auto pitch = [&](std::size_t i) { return place(i + 1).top() - place(i).top(); };
    ASSERT_GT(place(rows.size() - 1).bottom(), 2 * menu->height()) << "the menu does not scroll";
    QTest::mouseMove(menu, QPoint(menu->width() / 2, menu->height() / 2));
    const auto notch = [&](int delta) {
        const QPointF at = menu->mapFromGlobal(QPointF(QCursor::pos()));
        QWheelEvent wheel(at, QPointF(QCursor::pos()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu, &wheel);
    };
    const int frame = menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu);
    const int arrow = menu->style()->pixelMetric(QStyle::PM_MenuScrollerHeight, nullptr, menu);
    const int start = place(0).top();
    const auto lastInSight = [&] { return place(rows.size() - 1).bottom() < menu->height() - frame; };
    // Down to the bottom end, then up to the top; on the way a turn back after ten notches.
    std::vector<int> turns(10, -120);
    for (int i = 0; i < 10; ++i) turns.push_back(120);
    for (std::size_t i = 0; i < rows.size() + 2; ++i) turns.push_back(-120);
    for (std::size_t i = 0; i < rows.size() + 2; ++i) turns.push_back(120);
    // The top row, and its place once scrolled (learnt from the first notch).
    std::size_t top = 0;
    int line = 0, step = 0;
    for (const int delta : turns) {
        ++step;
        const bool down = delta < 0, fromBottom = lastInSight(), atEnd = down ? fromBottom : place(0).top() == start;
        const int was = place(0).top();
        notch(delta);
        const int moved = std::abs(place(0).top() - was);
        SCOPED_TRACE(::testing::Message() << "notch " << step << (down ? " down" : " up") << " from row " << top << ", moved "
                                          << moved);
        if (atEnd) {
            EXPECT_EQ(moved, 0) << "past the end";
        } else if (down ? lastInSight() : place(0).top() == start) {
            EXPECT_GT(moved, 0);
            EXPECT_LE(moved, pitch(down ? top : top - 1) + 1) << "reaching the end, more than a row";
            while (down && place(top).top() < line) ++top;
            if (!down) top = 0;
        } else if (top == 0) {
            ASSERT_TRUE(down);
            top = 1, line = place(1).top();
            EXPECT_GE(line, frame + arrow) << "the top row under the arrow";
            EXPECT_LE(moved, pitch(0)) << "leaving the top, more than a row";
            EXPECT_GE(moved, pitch(0) - arrow) << "leaving the top, less than a row and the arrow";
        } else {
            top = down ? top + 1 : top - 1;
            EXPECT_EQ(place(top).top(), line) << "the next row is not at the top";
            if (fromBottom)
                EXPECT_LE(moved, pitch(top)) << "leaving the bottom, more than a row";
            else
                EXPECT_NEAR(moved, pitch(down ? top - 1 : top), 1) << "not the height of the row";
        }
    }
    EXPECT_EQ(place(0).top(), start) << "back at the top";
    // The pointer picks the row it moves onto in a scrolled menu.
    for (int i = 0; i < 20; ++i) notch(-120);
    auto row = std::find(rows.begin(), rows.end(), menu->actionAt(QPoint(menu->width() / 2, menu->height() / 2)));
    while (row != rows.end() && (!(*row)->isEnabled() || (*row)->menu())) ++row;
    ASSERT_NE(row, rows.end());
    const QPoint onto(menu->width() / 2, menu->actionGeometry(*row).center().y());
    QTest::mouseMove(menu, onto + QPoint(0, 1));
    QTest::mouseMove(menu, onto);
    EXPECT_EQ(menu->activeAction(), *row) << "the row under the pointer is not picked";
    menu->close();
}

TEST(PanelWindow, PlacedAtTheTrayInsideTheWorkArea) {
    using Style = ui::PanelWindow::Style;
    const QRect screen(0, 0, 1920, 1080);
    const QRect topTray(0, 31, 1920, 1049), bottomTray(0, 0, 1920, 1049), noTray = screen;
    const QSize panel(390, 690);
    constexpr int gap = ui::PanelWindow::kGap;
    struct Case {
        const char* what;
        Style style;
        QRect anchor, area;
        QPoint expected;
    };
    const std::vector<Case> cases{
        {"under the icon", Style::dropDown, {1800, 4, 22, 22}, topTray, {1920 - 390 - gap, 31 + gap}},
        {"under the icon, centred on it", Style::dropDown, {900, 4, 22, 22}, topTray, {910 - 195, 31 + gap}},
        {"over an icon in the lower half", Style::dropDown, {900, 1054, 22, 22}, bottomTray, {910 - 195, 1049 - 690 - gap}},
        {"a clicked point in the tray", Style::dropDown, {1000, 15, 1, 1}, topTray, {1000 - 195, 31 + gap}},
        {"no place: the top tray's right end", Style::dropDown, {}, topTray, {1920 - 390 - gap, 31 + gap}},
        {"no place: the bottom tray's right end", Style::dropDown, {}, bottomTray, {1920 - 390 - gap, 1049 - 690 - gap}},
        {"no place and no tray: the top right", Style::dropDown, {}, noTray, {1920 - 390 - gap, gap}},
        {"a plain window is centred", Style::plainWindow, {}, topTray, {764, 31 + (1049 - 690) / 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::PanelWindow::placement(c.style, c.anchor, panel, screen, c.area), c.expected) << c.what;
    // Taller than the work area: at its top, never above it.
    EXPECT_EQ(ui::PanelWindow::placement(Style::dropDown, {}, QSize(390, 1200), screen, topTray).y(), 31);
}

}  // namespace
}  // namespace tavelo
