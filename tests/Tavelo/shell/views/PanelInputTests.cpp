// The panel as the program shows it (offscreen, software scene graph), by
// keyboard and mouse: its lists take the keys a desktop list does (Home, End,
// PageUp, PageDown, Up past the first row, a held Down; History steps over its
// days' headers and keeps keys pressed before its rows have come); Left and
// Right move between the tabs and only a tab the keyboard focused shows a ring;
// tooltips wait for the desktop's delay and lie clear of what they tell of;
// History's row menu opens at the pointer; the wheel moves the volume slider.

#include "Tavelo/shell/views/DesktopShell.h"

#include "HistorySongs.h"
#include "ListKeys.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/panel/views/PlayerBarController.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "Tavelo/history/HistoryViewModel.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/history/views/HistoryListModel.h"
#include "Tavelo/model/MacPanelTab.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "tests/support/StandInModels.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QMenu>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {
namespace {

using test::settle;
using test::visualChildren;

// The panel with 40 favorites and recent stations and 120 songs over four days.
class PanelInput : public ::testing::Test, protected test::StandInModels {
protected:
    PanelInput() {
        test::shellViewApplication();
        settings.set("recentStationsEnabled", true);
        settings.set("songHistoryEnabled", true);
        std::vector<Station> stations;
        auto& recent = RecentStationsStore::shared();
        while (!recent.stations().empty()) recent.remove(recent.stations().front().id);
        for (int i = 0; i < 40; ++i) {
            stations.push_back(test::loopbackStation("Station " + std::to_string(i)));
            recent.record(stations.back());
        }
        favorites->setFavorites(stations);
        const auto dir = std::filesystem::path(std::getenv("HOME")) / "list-keys-history";
        std::filesystem::remove_all(dir);
        history = makeSongHistoryContainer(dir);
        test::insertSongs(*history, 120, 4);
        DesktopShell::Options options;
        options.history = history;
        shell = test::shownPanel(*this, options);
        shell->window().requestActivate();
        test::settleUntil([&] { return shell->window().isActive(); });
    }
    ~PanelInput() override {
        shell.reset();
        settings.set("recentStationsEnabled", false);
        settings.set("songHistoryEnabled", false);
        favorites->setFavorites({});
    }
    // Pop-ups lie in the window's overlay, beside the panel's root.
    QQuickItem* visibleItem(const QString& name) {
        for (QQuickItem* i : visualChildren(shell->window().contentItem(), name))
            if (i->isVisible()) return i;
        return nullptr;
    }
    // The list of `tab` once it shows its rows.
    QQuickItem* listOf(MacPanelTab tab, const char* name) {
        shell->controller().selectTab(static_cast<int>(tab));
        QQuickItem* list = nullptr;
        test::settleUntil([&] {
            list = visibleItem(QString::fromLatin1(name));
            return list && list->property("count").toInt() >= 20;
        });
        settle();
        return list;
    }
    QPoint centre(QQuickItem* i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    // The tab strip's segments, left to right.
    std::vector<QQuickItem*> segments() {
        std::vector<QQuickItem*> found;
        for (const char* title : {"Favorites", "Recent", "History", "Catalog"})
            for (QQuickItem* i : visualChildren(shell->window().rootObject(), QStringLiteral("segment-") + QLatin1String(title)))
                found.push_back(i);
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).x() < b->mapToScene({}).x(); });
        return found;
    }
    // The shown tooltip with `text`: its pop-up's box in the scene, empty while none shows.
    QRectF tip(const QString& text) {
        for (QQuickItem* label : visualChildren(shell->window().contentItem(), QStringLiteral("tipText"))) {
            QQuickItem* popup = label->parentItem();
            if (popup && popup->isVisible() && label->isVisible() && label->property("text").toString() == text)
                return popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()));
        }
        return {};
    }

    std::shared_ptr<SongHistoryContainer> history;
    std::unique_ptr<DesktopShell> shell;
};

struct ListCase {
    const char* name;
    MacPanelTab tab;
    const char* list;
};
class PanelListKeys : public PanelInput, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PanelListKeys, TakeTheKeysOfADesktopList) {
    QQuickItem* list = listOf(GetParam().tab, GetParam().list);
    ASSERT_TRUE(list);
    auto* model = qvariant_cast<QAbstractItemModel*>(list->property("model"));
    ASSERT_TRUE(model);
    const int kind = model->roleNames().key("kind", -1);
    // A day's header is no row to be current.
    const auto selectable = [model, kind](int row) {
        return kind < 0 || model->data(model->index(row, 0), kind).toString() == QLatin1String("song");
    };
    test::ListUnderKeys keys(shell->window(), list, selectable);
    keys.walk();
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelListKeys,
                         ::testing::Values(ListCase{"Favorites", MacPanelTab::favorites, "favoritesList"},
                                           ListCase{"Recent", MacPanelTab::recent, "recentList"},
                                           ListCase{"History", MacPanelTab::history, "historyList"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Menu key on a row the list has been scrolled away from (by the wheel, or
// by songs coming in above it) brings that row into sight, its menu hanging from it.
TEST_P(PanelListKeys, TheMenuKeyShowsTheRowItsMenuIsFor) {
    QQuickItem* list = listOf(GetParam().tab, GetParam().list);
    ASSERT_TRUE(list);
    test::ListUnderKeys keys(shell->window(), list, [](int) { return true; });
    list->forceActiveFocus(Qt::TabFocusReason);
    keys.press(Qt::Key_Home);
    settle();
    const int row = keys.current();
    ASSERT_GE(row, 0);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    settle();
    ASSERT_FALSE(keys.inSight(row)) << "the list still shows its first rows";

    keys.press(Qt::Key_Menu);
    QMenu* menu = nullptr;
    ASSERT_TRUE(test::settleUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }))
        << "no menu opened";
    EXPECT_TRUE(keys.inSight(row)) << "the menu is for row " << row << ", which is out of sight";
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    ASSERT_TRUE(item);
    const int top = shell->window().mapToGlobal(item->mapToScene(QPointF(0, 0)).toPoint()).y();
    const int bottom = top + static_cast<int>(item->height());
    EXPECT_TRUE(std::abs(menu->y() - bottom) <= 2 || std::abs(menu->y() + menu->height() - top) <= 2)
        << "the menu at y " << menu->y() << " (height " << menu->height() << ") hangs from no edge of its row, "
        << top << " to " << bottom;
    menu->close();
    settle();
}

// Work queued on the store's thread waits until open() (at the latest when it goes).
class HeldQueue {
public:
    explicit HeldQueue(SongHistoryContainer& history) {
        history.perform([held = promise_.get_future().share()](SongHistoryContext*) { held.wait(); });
    }
    ~HeldQueue() { open(); }
    void open() {
        if (!std::exchange(opened_, true)) promise_.set_value();
    }

private:
    std::promise<void> promise_;
    bool opened_ = false;
};

// Keys pressed from History's search field before its fresh list has rows (the
// store's thread held up) are not lost: Down then End made once the rows come,
// or End after them reaching the last row although no row was current yet.
TEST_F(PanelInput, HistorysKeysPressedWhileItsRowsLoadAreNotLost) {
    struct Case {
        const char* name;
        std::vector<Qt::Key> before, after;
    };
    for (const Case& c : {Case{"Down and End before the rows", {Qt::Key_Down, Qt::Key_End}, {}},
                          Case{"Down before the rows, End after them", {Qt::Key_Down}, {Qt::Key_End}}}) {
        SCOPED_TRACE(c.name);
        shell->controller().selectTab(static_cast<int>(MacPanelTab::favorites));
        settle();
        // The page the new view asks for waits behind this on the store's thread.
        HeldQueue held(*history);
        shell->controller().selectTab(static_cast<int>(MacPanelTab::history));
        QQuickItem *list = nullptr, *search = nullptr;
        ASSERT_TRUE(test::settleUntil([&] {
            list = visibleItem(QStringLiteral("historyList"));
            search = visibleItem(QStringLiteral("historySearch"));
            return list && search;
        }));
        ASSERT_EQ(list->property("count").toInt(), 0) << "the rows came before the keys";
        search->forceActiveFocus();
        for (Qt::Key key : c.before) QTest::keyClick(&shell->window(), key);
        held.open();
        // The rows, and with them a current row.
        EXPECT_TRUE(test::settleUntil([&] {
            return list->property("count").toInt() >= 20 && list->property("currentIndex").toInt() >= 0;
        })) << "no row took the keys";
        for (Qt::Key key : c.after) QTest::keyClick(&shell->window(), key);
        // The last row of the first page ("Song 0" the newest), however soon the next page follows.
        auto* model = qvariant_cast<QAbstractItemModel*>(list->property("model"));
        ASSERT_TRUE(model);
        const int current = list->property("currentIndex").toInt();
        EXPECT_EQ(model->data(model->index(current, 0), model->roleNames().key("title")).toString().toStdString(),
                  "Song " + std::to_string(HistoryViewModel::pageSize - 1))
            << "row " << current << " is current";
        EXPECT_TRUE(list->hasActiveFocus());
    }
}

// Whether a tab's segment shows a focus ring: a border round it, or the ring inside the selected one.
bool ringShown(QQuickItem* segment) {
    const auto border = [](QQuickItem* i) {
        auto* pen = qvariant_cast<QObject*>(i->property("border"));
        return i->isVisible() && pen ? pen->property("width").toReal() : 0.0;
    };
    if (border(segment) > 0) return true;
    for (QQuickItem* part : segment->childItems())
        if (border(part) > 0) return true;
    return false;
}

TEST_F(PanelInput, LeftAndRightMoveBetweenTheTabsAndOnlyAKeyboardFocusShowsARing) {
    const auto tabs = segments();
    ASSERT_EQ(tabs.size(), 4u);
    tabs[0]->forceActiveFocus(Qt::TabFocusReason);
    settle();
    QTest::keyClick(&shell->window(), Qt::Key_Right);
    QTest::keyClick(&shell->window(), Qt::Key_Right);
    settle();
    EXPECT_TRUE(tabs[2]->hasActiveFocus()) << "Right does not move to the next tab";
    QTest::keyClick(&shell->window(), Qt::Key_Left);
    settle();
    EXPECT_TRUE(tabs[1]->hasActiveFocus()) << "Left does not move to the previous tab";
    QTest::keyClick(&shell->window(), Qt::Key_Left);
    QTest::keyClick(&shell->window(), Qt::Key_Left);
    settle();
    EXPECT_TRUE(tabs[0]->hasActiveFocus()) << "Left past the first tab";
    for (std::size_t i = 0; i < tabs.size(); ++i) EXPECT_EQ(ringShown(tabs[i]), i == 0) << "tab " << i;

    // A click on another tab: it is selected, and no tab looks focused.
    QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier, centre(tabs[3]));
    settle();
    EXPECT_EQ(shell->controller().activeTab(), static_cast<int>(MacPanelTab::catalog));
    for (std::size_t i = 0; i < tabs.size(); ++i) EXPECT_FALSE(ringShown(tabs[i])) << "tab " << i << " after a click";
}

// A tooltip waits for the desktop's resting time, and lies under what it tells
// of: a tab's under the strip (not over the panel's title), a row's under the
// row (not over the row's own name).
TEST_F(PanelInput, TooltipsWaitForTheDesktopsDelayAndLieClearOfWhatTheyTellOf) {
    const int delay = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    ASSERT_GT(delay, 300);
    struct Case {
        const char* what;
        std::function<QQuickItem*()> item;
        QString text;
    };
    // A row's tip tells a name the row cuts.
    const std::string longName = "Station 2 with a name far too long for one line of the panel";
    auto stations = favorites->list();
    stations[2].name = longName;
    favorites->setFavorites(stations);
    const std::vector<Case> cases{
        {"a header button", [&] { return visibleItem(QStringLiteral("settingsButton")); }, QStringLiteral("Settings")},
        {"a row", [&] { return listOf(MacPanelTab::favorites, "favoritesList") ? visibleItem(QString::fromStdString("favoriteRow-" + longName)) : nullptr; },
         QString::fromStdString(longName)},
    };
    for (const auto& c : cases) {
        QQuickItem* item = c.item();
        ASSERT_TRUE(item) << c.what;
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QTest::mouseMove(&shell->window(), QPoint(10, 10));
        settle();
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseMove(&shell->window(), QPoint(int(box.left() + box.width() / 3), int(box.top() + box.height() / 3)));
        EXPECT_FALSE(test::settleUntil([&] { return !tip(c.text).isEmpty(); }, std::chrono::milliseconds(delay - 200)))
            << c.what << ": shown before the desktop's delay";
        ASSERT_TRUE(test::settleUntil([&] { return !tip(c.text).isEmpty(); }, std::chrono::seconds(5))) << c.what;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(delay - 50)) << c.what;
        EXPECT_GE(tip(c.text).top(), box.bottom()) << c.what << ": over what it tells of";
    }
}

// A right-click on a song opens its menu at the pointer, as the other lists' menus open.
TEST_F(PanelInput, HistorysRowMenuOpensAtThePointer) {
    QQuickItem* list = listOf(MacPanelTab::history, "historyList");
    ASSERT_TRUE(list);
    QQuickItem* row = visibleItem(QStringLiteral("historyRow-Song 1"));
    ASSERT_TRUE(row);
    const QPoint at = row->mapToScene(QPointF(row->width() * 0.3, row->height() / 2)).toPoint();
    QTest::mouseClick(&shell->window(), Qt::RightButton, Qt::NoModifier, at);
    QMenu* menu = nullptr;
    ASSERT_TRUE(test::settleUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }))
        << "no menu opened";
    const QPoint corner = shell->window().mapToGlobal(at);
    EXPECT_NEAR(menu->x(), corner.x(), 2);
    EXPECT_NEAR(menu->y(), corner.y(), 2);
    menu->close();
    settle();
}

// The keys go to the open menu, if any, else to the panel.
void keyToFocus(QWindow& panel, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, key, modifiers);
    else QTest::keyClick(&panel, key, modifiers);
    settle();
}

// The Menu key on a song opens its menu, and "Delete" is chosen from it by keys
// as in the other lists' menus.
TEST_F(PanelInput, HistorysRowMenuByTheMenuKeyDeletesTheSongByKeys) {
    struct Case {
        const char* name;
        const char* song;
        std::vector<Qt::Key> keys;
    };
    for (const Case& c : {Case{"Up and Return", "Song 0", {Qt::Key_Up, Qt::Key_Return}},
                          Case{"Up and Space", "Song 1", {Qt::Key_Up, Qt::Key_Space}},
                          Case{"Down and Enter", "Song 2", {Qt::Key_Down, Qt::Key_Enter}}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* list = listOf(MacPanelTab::history, "historyList");
        ASSERT_TRUE(list);
        ASSERT_TRUE(visibleItem(QString::fromLatin1("historyRow-") + QLatin1String(c.song)));
        list->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&shell->window(), Qt::Key_Home);  // the newest song left is current
        settle();
        QTest::keyClick(&shell->window(), Qt::Key_Menu);
        test::settleUntil([] { return QApplication::activePopupWidget() != nullptr; }, std::chrono::seconds(3));
        for (Qt::Key key : c.keys) keyToFocus(shell->window(), key);
        EXPECT_TRUE(test::settleUntil([&] { return !visibleItem(QString::fromLatin1("historyRow-") + QLatin1String(c.song)); },
                                      std::chrono::seconds(5)))
            << c.song << " is still listed";
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        settle();
    }
}

void typeText(QWindow& window, const std::string& text) {
    for (const char ch : text) QTest::keyClick(&window, ch);
}

HistoryViewModel& historyOf(QQuickItem* list) {
    return qobject_cast<HistoryListModel*>(qvariant_cast<QAbstractItemModel*>(list->property("model")))->viewModel();
}

// A new day, station or search lists its songs from the top, the first day's
// header in sight, however far down the list was.
TEST_F(PanelInput, HistorysNewQueryStartsAtTheTop) {
    struct Case {
        const char* name;
        std::function<void()> ask;
        std::function<bool(HistoryViewModel&)> answered;
    };
    const auto choose = [&](const char* button, int down) {
        QQuickItem* opener = visibleItem(QString::fromLatin1(button));
        ASSERT_TRUE(opener);
        QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier, centre(opener));
        settle();
        for (int i = 0; i < down; ++i) QTest::keyClick(&shell->window(), Qt::Key_Down);
        QTest::keyClick(&shell->window(), Qt::Key_Return);
        QTest::keyClick(&shell->window(), Qt::Key_Escape);
    };
    const std::vector<Case> cases{
        {"a day", [&] { choose("dayFilter", 2); },
         [](HistoryViewModel& vm) { return vm.selectedDates().size() == 1 && vm.rowSections().size() == 1; }},
        {"a station", [&] { choose("stationFilter", 1); }, [](HistoryViewModel& vm) { return vm.selectedStations().size() == 1; }},
        {"a search", [&] {
             visibleItem(QStringLiteral("historySearch"))->forceActiveFocus();
             typeText(shell->window(), "Song 1");
         },
         [](HistoryViewModel& vm) {
             return !vm.entries().empty() && std::all_of(vm.entries().begin(), vm.entries().end(), [](const auto& e) {
                 return e.title.starts_with("Song 1");
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell->controller().selectTab(static_cast<int>(MacPanelTab::favorites));
        settle();
        QQuickItem* list = listOf(MacPanelTab::history, "historyList");
        ASSERT_TRUE(list);
        HistoryViewModel& vm = historyOf(list);
        // The filters' rows, which the view asks for apart from the songs.
        ASSERT_TRUE(test::settleUntil([&] { return !vm.availableDates().empty() && !vm.availableStations().empty(); }));
        list->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&shell->window(), Qt::Key_End);
        ASSERT_TRUE(test::settleUntil([&] { return !vm.isLoading(); }));
        settle();
        ASSERT_FALSE(list->property("atYBeginning").toBool()) << "the list did not scroll";
        c.ask();
        ASSERT_TRUE(test::settleUntil([&] { return !vm.isLoading() && c.answered(vm); })) << "no answer";
        settle();
        EXPECT_TRUE(test::settleUntil([&] { return list->property("atYBeginning").toBool(); }, std::chrono::seconds(2)))
            << "at " << list->property("contentY").toReal() << ", the top at " << list->property("originY").toReal();
    }
}

// A filter closed by Esc gives the focus back to its button, so that the next
// Shift+Tab moves on from there (not from the window's end, the recognition button).
TEST_F(PanelInput, HistorysFiltersGiveTheFocusBackToTheirButton) {
    struct Case {
        const char* button;
        const char* popover;
        const char* before;  // what Shift+Tab reaches from the button
    };
    for (const Case& c : {Case{"dayFilter", "dayPopover", "historySearch"}, Case{"stationFilter", "stationPopover", "dayFilter"}}) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(listOf(MacPanelTab::history, "historyList"));
        QQuickItem* button = visibleItem(QString::fromLatin1(c.button));
        ASSERT_TRUE(button);
        QObject* popover = button->findChild<QObject*>(QString::fromLatin1(c.popover));
        ASSERT_TRUE(popover);
        button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&shell->window(), Qt::Key_Space);
        ASSERT_TRUE(test::settleUntil([&] { return popover->property("opened").toBool(); }));
        QTest::keyClick(&shell->window(), Qt::Key_Escape);
        ASSERT_TRUE(test::settleUntil([&] { return !popover->property("visible").toBool(); }));
        settle();
        EXPECT_TRUE(shell->window().isVisible());
        EXPECT_EQ(shell->window().activeFocusItem(), button);
        QTest::keyClick(&shell->window(), Qt::Key_Tab, Qt::ShiftModifier);
        settle();
        QQuickItem* now = shell->window().activeFocusItem();
        EXPECT_EQ(now ? now->objectName().toStdString() : "", c.before);
    }
}

// Esc in History's search field holding text empties it (the whole list again);
// the next Esc hides the panel.
TEST_F(PanelInput, EscapeEmptiesHistorysSearchFieldThenHidesThePanel) {
    QQuickItem* list = listOf(MacPanelTab::history, "historyList");
    ASSERT_TRUE(list);
    HistoryViewModel& vm = historyOf(list);
    QQuickItem* search = visibleItem(QStringLiteral("historySearch"));
    ASSERT_TRUE(search);
    search->forceActiveFocus();
    typeText(shell->window(), "Song 1");
    ASSERT_TRUE(test::settleUntil([&] { return !vm.isLoading() && vm.entries().size() == 31; }));  // 1, 10–19, 100–119
    QTest::keyClick(&shell->window(), Qt::Key_Escape);
    settle();
    ASSERT_TRUE(shell->window().isVisible()) << "the first Esc hid the panel";
    EXPECT_EQ(search->property("text").toString(), QString());
    EXPECT_EQ(vm.searchText(), "");
    EXPECT_TRUE(search->hasActiveFocus());
    EXPECT_TRUE(test::settleUntil([&] { return !vm.isLoading() && vm.entries().size() > 31; })) << "not the whole list again";
    QTest::keyClick(&shell->window(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shell->window().isVisible());
}

TEST_F(PanelInput, TheWheelMovesTheVolumeSlider) {
    player->setCurrentStation(test::loopbackStation("Current"));
    shell->bar().setVolume(0.5);
    settle();
    QQuickItem* button = nullptr;
    ASSERT_TRUE(test::settleUntil([&] {
        for (QQuickItem* i : visualChildren(shell->window().rootObject(), QString()))
            if (i->property("tip").toString() == QLatin1String("Volume") && i->isVisible()) button = i;
        return button != nullptr;
    }));
    test::settleUntil([] { return false; }, std::chrono::milliseconds(400));  // the bar's buttons slide in
    QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier, centre(button));
    QQuickItem* slider = nullptr;
    ASSERT_TRUE(test::settleUntil([&] { return (slider = visibleItem(QStringLiteral("volumeSlider"))) != nullptr; }));
    settle();
    const QPointF at = slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2));
    const auto notch = [&](int delta) {
        QWheelEvent wheel(at, shell->window().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&shell->window(), &wheel);
        settle();
    };
    notch(120);
    EXPECT_NEAR(shell->bar().volume(), 0.6, 0.01) << "a notch up";
    notch(-120);
    notch(-120);
    EXPECT_NEAR(shell->bar().volume(), 0.4, 0.01) << "two notches down";
}

}  // namespace
}  // namespace tavelo
