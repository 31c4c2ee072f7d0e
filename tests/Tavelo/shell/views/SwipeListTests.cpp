// The recent-stations tab and the rows that swipe open, through the panel as
// the program shows it (offscreen, software scene graph), with real mouse drags.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/panel/views/RecentStationsListModel.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/StandInModels.h"

#include <QApplication>
#include <QMenu>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavelo {
namespace {

using test::settle;
using test::visualChildren;
using test::storedFavorites;
using namespace std::chrono_literals;

// A left-button drag of the row by `dx`, from its centre, in small steps as a hand moves.
void dragRow(QWindow& window, QQuickItem* row, int dx) {
    // Fixed before the press, so each later point counts from where the button went down and not
    // from a row that may have moved by then.
    const QPoint from = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the integer steps even and the last one exact: for dx
        // = -100 they run -8, -16, -25 and so on to -100. Each move is settled so the scene
        // handles it before the next arrives.
        QTest::mouseMove(&window, from + QPoint(dx * i / steps, 0));
        settle();
    }
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    settle();
}

// Besides its own models the fixture uses process-wide state, the shared recent store and the
// PlaybackController registrations. The constructor empties the first and fills the second; the
// destructor drops the registrations again, so tests do not depend on their order.
class SwipeShell : public ::testing::Test, protected test::StandInModels {
protected:
    SwipeShell() {
        test::shellViewApplication();
        settings.set("recentStationsEnabled", true);
        // The shared store outlives a test, so stations played by an earlier one could still be in
        // it. The front is looked up anew on each pass, as each removal changes the list.
        auto& recent = RecentStationsStore::shared();
        while (!recent.stations().empty()) recent.remove(recent.stations().front().id);
        // Both are registered before the panel is shown, so a click in it finds them in place.
        PlaybackController::registerAudioPlayer(engine);
        PlaybackController::registerPlayerViewModel(player);
        shell = test::shownPanel(*this);
    }
    ~SwipeShell() override {
        // The panel goes first, while the players are still registered; the setting changes last,
        // when no panel is left to react to it.
        shell.reset();
        PlaybackController::reset();
        settings.set("recentStationsEnabled", false);
    }
    // A row of a list; the list lays its rows out on its next frame.
    QQuickItem* item(const QString& name) {
        // Polls for at most two seconds and returns null if no such row became visible, so callers
        // assert the result before using it.
        QQuickItem* found = nullptr;
        test::settleUntil([&] {
            found = visibleItem(name);  // not a row the list let go of
            return found != nullptr;
        }, 2s);
        return found;
    }
    // Looks once, without waiting, which also makes it fit for checking that something is absent.
    // An item inside a hidden parent counts as hidden, since isVisible() takes the ancestors into
    // account.
    QQuickItem* visibleItem(const QString& name) {
        for (QQuickItem* i : visualChildren(shell->window().rootObject(), name))
            if (i->isVisible()) return i;
        return nullptr;
    }
    QPoint centre(QQuickItem* i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void selectTab(MacPanelTab tab) {
        shell->controller().selectTab(static_cast<int>(tab));
        settle();
    }
    void drag(QQuickItem* row, int dx) { dragRow(shell->window(), row, dx); }
    void click(QPoint at) {
        QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    // Where the row is to rest, in pixels, negative to the left. It has its final value right
    // after the release, while the spring may still be moving the content.
    double offset(QQuickItem* row) { return row->property("offset").toDouble(); }

    std::unique_ptr<DesktopShell> shell;
};

TEST_F(SwipeShell, RecentTabShowsPlayedStationsAndPlaysFromTheRecentList) {
    const Station first = test::loopbackStation("First Played"), second = test::loopbackStation("Second Played");
    player->play(first, false);
    player->play(second, false);
    player->stop();
    settle();
    selectTab(MacPanelTab::recent);
    ASSERT_EQ(shell->controller().content(), "recent");
    QQuickItem* list = visibleItem("recentList");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 2);
    EXPECT_FALSE(visibleItem("recentEmpty"));
    // The count alone would not show the order: the station played last must be row 0.
    auto& model = shell->recentList();
    EXPECT_EQ(model.index(0).data(RecentStationsListModel::NameRole).toString(), "Second Played");
    EXPECT_EQ(model.index(1).data(RecentStationsListModel::NameRole).toString(), "First Played");

    QQuickItem* row = item("recentRow-First Played");
    ASSERT_TRUE(row);
    click(centre(row));
    ASSERT_TRUE(player->currentStation());
    EXPECT_EQ(player->currentStation()->name, "First Played");
    // The context tells which list started the station; the name alone would be the same from any
    // of them.
    EXPECT_EQ(player->playbackSource().activeContext, ActiveContext::recent);
}

// The three ways to delete a recent station.
enum class Way { menu, revealedButton, fullSwipe };

// Runs the same test body once for each Way: the deletion differs, the end state that is checked
// does not.
class RecentDelete : public SwipeShell, public ::testing::WithParamInterface<Way> {};

TEST_P(RecentDelete, DeletingTheLastStationShowsTheEmptyState) {
    // A single station, so that one deletion is enough to bring up the empty state.
    player->play(test::loopbackStation("Only One"), false);
    player->stop();
    selectTab(MacPanelTab::recent);
    QQuickItem* row = item("recentRow-Only One");
    ASSERT_TRUE(row);
    ASSERT_FALSE(visibleItem("recentEmpty"));
    switch (GetParam()) {
        case Way::menu: {
            QTest::mouseClick(&shell->window(), Qt::RightButton, Qt::NoModifier, centre(row));
            settle();
            // The menu is a widget and not part of the Qt Quick scene, so it is found through
            // QApplication and not by visibleItem().
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            ASSERT_EQ(menu->actions().size(), 1);  // the menu holds only "Delete"
            EXPECT_EQ(menu->actions()[0]->text(), "Delete");
            // trigger() runs the action without a click in the menu, so the menu stays open until
            // it is closed by hand.
            menu->actions()[0]->trigger();
            menu->close();
            break;
        }
        case Way::revealedButton: {
            // Far enough to open the row but not to delete: 100 pixels of drag come to rest at 70,
            // with the button revealed.
            drag(row, -100);
            ASSERT_EQ(offset(row), -70);
            QQuickItem* button = nullptr;
            // The button may show only after the spring has moved the content aside. The lambda
            // stores what it finds, so the pointer is set once the wait succeeds.
            ASSERT_TRUE(test::settleUntil([&] { return (button = visibleItem("swipeAction-Delete")) != nullptr; }));
            click(centre(button));
            EXPECT_EQ(offset(row), 0);  // closes first, then deletes
            break;
        }
        case Way::fullSwipe:
            // The long drag needs no click on a button: the row goes on to -1000 instead of
            // resting at -70.
            drag(row, -280);
            EXPECT_EQ(offset(row), -1000);
            break;
    }
    // The deletion can come after the release, so it is waited for. From here on `row` is not
    // touched, as its item may be gone together with the station.
    ASSERT_TRUE(test::settleUntil([] { return RecentStationsStore::shared().stations().empty(); }));
    settle();
    EXPECT_TRUE(visibleItem("recentEmpty"));
    EXPECT_FALSE(visibleItem("recentList"));
}

// Gives each case a readable suffix in place of an index, such as
// Ways/RecentDelete.DeletingTheLastStationShowsTheEmptyState/menu. googletest wants these names
// unique and made of letters, digits and underscores.
std::string wayName(const ::testing::TestParamInfo<Way>& info) {
    switch (info.param) {
        case Way::menu: return "menu";
        case Way::revealedButton: return "revealedButton";
        case Way::fullSwipe: return "fullSwipe";
    }
    // Reached only by a value outside the enumerators; the function has to return something there
    // too.
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Ways, RecentDelete, ::testing::Values(Way::menu, Way::revealedButton, Way::fullSwipe), wayName);

TEST_F(SwipeShell, AFullSwipeDeletesTheFavoriteFromTheSettingsFile) {
    favorites->setFavorites({test::loopbackStation("Keep Me"), test::loopbackStation("Swipe Me")});
    favorites->saveFavorites();
    selectTab(MacPanelTab::favorites);
    // Proves the station was in the file to begin with; otherwise its absence at the end would say
    // nothing.
    ASSERT_NE(storedFavorites(settings).find("Swipe Me"), std::string::npos);
    QQuickItem* row = item("favoriteRow-Swipe Me");
    ASSERT_TRUE(row);
    drag(row, -280);
    // Slid out at once; the delete follows the spring.
    EXPECT_EQ(offset(row), -1000);
    // Waits for the list in memory first; the file is read only afterwards, when the deletion has
    // been made.
    ASSERT_TRUE(test::settleUntil([&] { return favorites->list().size() == 1; }));
    const std::string stored = storedFavorites(settings);
    EXPECT_EQ(stored.find("Swipe Me"), std::string::npos) << stored;
    // The other favorite must survive: an emptied or unwritten file would pass the check above.
    EXPECT_NE(stored.find("Keep Me"), std::string::npos);
}

TEST_F(SwipeShell, AnUpwardDragStillScrollsTheList) {
    std::vector<Station> many;
    // Thirty rows make the list taller than its view, so there is something to scroll, while the
    // fourth row is in view from the start.
    for (int i = 0; i < 30; ++i) many.push_back(test::loopbackStation("Station " + std::to_string(i)));
    favorites->setFavorites(many);
    selectTab(MacPanelTab::favorites);
    QQuickItem* row = item("favoriteRow-Station 3");
    QQuickItem* list = item("favoritesList");
    ASSERT_TRUE(row && list);
    auto& window = shell->window();
    const QPoint from = centre(row);
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
    // Twelve moves of 15 pixels make 180 upwards with no sideways part, and the release below is
    // at the last point reached.
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(&window, from + QPoint(0, -15 * i));
        settle();
    }
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, -180));
    settle();
    // Asks for a clear scroll and not for the full 180 pixels, since a list starts to move only
    // after the pointer has passed a drag threshold.
    EXPECT_GT(list->property("contentY").toDouble(), 50.0);
    // The list may have let go of the row it scrolled away; the one it shows now is closed.
    if (QQuickItem* shown = item("favoriteRow-Station 3")) EXPECT_EQ(offset(shown), 0);
    EXPECT_FALSE(player->currentStation());  // the drag played nothing
}

TEST_F(SwipeShell, ASwipeOpensOneRowAtATime) {
    favorites->setFavorites({test::loopbackStation("Upper"), test::loopbackStation("Lower")});
    selectTab(MacPanelTab::favorites);
    QQuickItem* upper = item("favoriteRow-Upper");
    QQuickItem* lower = item("favoriteRow-Lower");
    ASSERT_TRUE(upper && lower);
    // The cases run in order on the same row, each starting where the one before left it. "right"
    // goes from 0 by 100 and rests at 70; "back left" then goes from 70 by -100 to -30, which
    // closes the row; "left" starts from 0 again and rests at -70. Reordering them changes the
    // expected values.
    struct Case {
        const char* what;
        int dx;
        double rests;
        const char* shows;  // the revealed button, "" for none
    };
    // Right shows "Edit", left "Delete"; a short drag moves nothing; the
    // release counts from where the row rested.
    for (const Case& c : {Case{"short", -18, 0, ""}, Case{"right", 100, 70, "swipeAction-Edit"},
                          Case{"back left", -100, 0, ""}, Case{"left", -100, -70, "swipeAction-Delete"}}) {
        SCOPED_TRACE(c.what);
        drag(upper, c.dx);
        EXPECT_EQ(offset(upper), c.rests);
        // The spring brings the content there; the buttons show behind it.
        auto shown = [&](const char* button) { return visibleItem(button) != nullptr; };
        // The result is not checked here: after a timeout the expectations below fail and name the
        // button. With no button expected, it waits until both are gone.
        test::settleUntil([&] { return std::string(c.shows).empty() ? !shown("swipeAction-Edit") && !shown("swipeAction-Delete") : shown(c.shows); }, 2s);
        // Both buttons are checked in each case, so the one on the other side must be hidden as
        // well.
        for (const char* button : {"swipeAction-Edit", "swipeAction-Delete"})
            EXPECT_EQ(shown(button), std::string(button) == c.shows) << button;
    }
    // Opening the lower row closes the upper one.
    drag(lower, -100);
    // The upper row was left open at -70 by the last case, which is what makes the next check
    // meaningful.
    EXPECT_EQ(offset(lower), -70);
    EXPECT_EQ(offset(upper), 0);

}

// A click on the content of an open row plays its station and leaves the row
// open, in each list with swipe rows.
TEST_F(SwipeShell, AClickOnAnOpenRowsContentPlaysItAndTheRowStaysOpen) {
    // One list to try: its tab, the object name of the row in it, and the context playback must
    // report after the click.
    struct Case {
        MacPanelTab tab;
        const char* row;
        ActiveContext context;
    };
    const Station upper = test::loopbackStation("Upper"), lower = test::loopbackStation("Lower");
    favorites->setFavorites({upper, lower});
    // Only playing puts a station in the recent list, so "Lower" is played once to have a row
    // there as well as in the favorites.
    player->play(lower, false);  // in the recent list
    for (const Case& c : {Case{MacPanelTab::recent, "recentRow-Lower", ActiveContext::recent},
                          Case{MacPanelTab::favorites, "favoriteRow-Lower", ActiveContext::favorites}}) {
        SCOPED_TRACE(c.row);
        player->play(upper, false);  // so the click is seen to change the station
        player->stop();
        selectTab(c.tab);
        QQuickItem* row = item(c.row);
        ASSERT_TRUE(row);
        drag(row, -100);
        ASSERT_EQ(offset(row), -70);
        // The content still showing, left of the revealed button.
        click(row->mapToScene(QPointF(row->width() / 4, row->height() / 2)).toPoint());
        ASSERT_TRUE(player->currentStation());
        EXPECT_EQ(player->currentStation()->name, "Lower");
        // Both lists play the same station, so the context is what shows that the click went
        // through the list under test.
        EXPECT_EQ(player->playbackSource().activeContext, c.context);
        EXPECT_EQ(offset(row), -70);
        EXPECT_TRUE(visibleItem("swipeAction-Delete"));
    }
    // Both favorites are still there, so neither click landed on the revealed Delete button.
    EXPECT_EQ(favorites->list().size(), 2u);
}

// The icon button whose help text is `tip`.
QQuickItem* buttonWithTip(QQuickItem* root, const QString& tip) {
    // Such buttons carry no object name, so the search goes over the unnamed items and tells them
    // apart by their `tip` property. A hidden button with the same tip is passed over.
    for (QQuickItem* candidate : visualChildren(root, QString()))
        if (candidate->property("tip").toString() == tip && candidate->isVisible()) return candidate;
    return nullptr;
}

void press(QWindow& window, int key) {
    // The key goes to the window, which hands it to the item with the focus; callers see to the
    // focus first.
    QTest::keyClick(&window, static_cast<Qt::Key>(key));
    settle();
}

TEST_F(SwipeShell, InEditModeAClickOrReturnOnARowOpensItsEditor) {
    favorites->setFavorites({test::loopbackStation("Alpha"), test::loopbackStation("Beta")});
    selectTab(MacPanelTab::favorites);
    auto& window = shell->window();
    // Key presses reach a focused item only in an active window, so this comes before any press()
    // below.
    window.requestActivate();
    settle();
    QQuickItem* pencil = buttonWithTip(window.rootObject(), "Edit");
    ASSERT_TRUE(pencil);
    click(centre(pencil));
    ASSERT_TRUE(shell->controller().isEditMode());
    // The name of the station being edited, or an empty string while the panel shows something
    // other than the editor. One comparison thus checks both that the editor is open and whose it
    // is.
    auto editing = [&] { return shell->controller().content() == "editor" ? shell->editor().name().toStdString() : ""; };

    // A click on a row.
    QQuickItem* row = item("favoriteRow-Alpha");
    ASSERT_TRUE(row);
    click(centre(row));
    EXPECT_EQ(editing(), "Alpha");
    press(window, Qt::Key_Escape);
    ASSERT_EQ(editing(), "");

    // Return on the focused row; after Esc the list has the focus again, so the
    // next row opens the same way.
    QQuickItem* list = item("favoritesList");
    ASSERT_TRUE(list);
    // How many stops come before the list is left open: Tab is pressed until the list has the
    // focus, at most 30 times, and the assertion below catches a list never reached.
    for (int i = 0; i < 30 && !list->hasActiveFocus(); ++i) press(window, Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    // Sets the starting row outright, so the result does not depend on which row the earlier click
    // made current.
    list->setProperty("currentIndex", 0);
    press(window, Qt::Key_Return);
    EXPECT_EQ(editing(), "Alpha");
    press(window, Qt::Key_Escape);
    ASSERT_EQ(editing(), "");
    // Moves from row 0 to row 1. No Tab comes first, so this works only if closing the editor gave
    // the focus back to the list.
    press(window, Qt::Key_Down);
    press(window, Qt::Key_Return);
    EXPECT_EQ(editing(), "Beta");
    EXPECT_FALSE(player->currentStation());  // nothing played
    // Escape closed the editor each time but must not have ended edit mode with it.
    EXPECT_TRUE(shell->controller().isEditMode());
    press(window, Qt::Key_Escape);
    ASSERT_EQ(editing(), "");

    // Tab goes on to a row's move arrows: the row's ring gives way to the
    // arrow's, so a ringed row is always the one Return edits.
    auto ringedRows = [&] {
        std::vector<std::string> names;
        // Items without a `focused` property give an invalid value, which reads as false, so only
        // ringed rows are collected.
        for (QQuickItem* r : visualChildren(list, QString()))
            if (r->property("focused").toBool()) names.push_back(r->property("name").toString().toStdString());
        return names;
    };
    // Comparing the whole vector also rules out a second ring left on "Alpha".
    EXPECT_EQ(ringedRows(), std::vector<std::string>{"Beta"});
    press(window, Qt::Key_Tab);
    QQuickItem* arrow = window.activeFocusItem();
    ASSERT_TRUE(arrow);
    // The focus must have landed on an arrow; an empty ring list alone would also fit a focus that
    // had left the list.
    EXPECT_TRUE(arrow->property("symbol").toString().startsWith("chevron"));
    EXPECT_TRUE(ringedRows().empty());
}

// Shows the panel over a song history kept in a directory of its own. The test writes songs
// through the same container the panel was given, and checks the result through a second one
// opened on that directory.
class HistorySwipeShell : public ::testing::Test, protected test::StandInModels {
protected:
    HistorySwipeShell() {
        test::shellViewApplication();
        // Clears what an earlier run left, before the container opens its store there; an old
        // "Swipe Song" could otherwise be taken for the new one.
        std::filesystem::remove_all(dir);
        container = makeSongHistoryContainer(dir);
        settings.set("songHistoryEnabled", true);
        DesktopShell::Options options;
        options.history = container;
        shell = test::shownPanel(*this, options);
    }
    ~HistorySwipeShell() override {
        // The panel is gone before the setting is turned off, so it does not react to the change.
        shell.reset();
        settings.set("songHistoryEnabled", false);
    }
    // Inserts a song heard `ago` before now, straight into the history and not by way of playback,
    // and returns its id so that a test can look the entry up again.
    SongHistoryEntryID add(const std::string& title, std::chrono::seconds ago) {
        SongHistoryEntry e;
        e.title = title;
        e.artist = "Artist";
        e.stationName = "Radio";
        // The system clock may count in another unit than WallTime, so its time is converted
        // before `ago` is taken off.
        e.timestamp = rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(
                          std::chrono::system_clock::now().time_since_epoch())) - ago;
        return *container->mainContext().insert(e);
    }

    const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "history-swipe";
    std::shared_ptr<SongHistoryContainer> container;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(HistorySwipeShell, AFullSwipeHidesTheSongInTheStoreFile) {
    add("Keep Song", 120s);
    const SongHistoryEntryID swiped = add("Swipe Song", 60s);
    shell->controller().selectTab(static_cast<int>(MacPanelTab::history));
    settle();
    ASSERT_EQ(shell->controller().content(), "history");
    QQuickItem* row = nullptr;
    ASSERT_TRUE(test::settleUntil([&] {
        // Asks again on each poll, since the row does not exist until the list has laid it out;
        // `row` stays null until then.
        const auto found = visualChildren(shell->window().rootObject(), "historyRow-Swipe Song");
        row = found.empty() ? nullptr : found.front();
        return row != nullptr;
    }));
    dragRow(shell->window(), row, -280);
    EXPECT_EQ(row->property("offset").toDouble(), -1000);
    // Hidden in the file, as a second connection reads it.
    auto hidden = [&] {
        // Opens a new container on each poll, so the answer comes from the stored data and not
        // from what the panel's container holds in memory. One that cannot be opened counts as
        // "not yet" and is tried again.
        auto reader = makeSongHistoryContainer(dir);
        const auto entry = reader ? reader->mainContext().entry(swiped) : std::nullopt;
        // The entry must still exist and carry the flag: a song erased from the store would not
        // pass.
        return entry && entry->isHidden;
    };
    ASSERT_TRUE(test::settleUntil(hidden));
    // Waited for separately, as the row can leave the list later than the flag reaches the file.
    ASSERT_TRUE(test::settleUntil([&] {
        return visualChildren(shell->window().rootObject(), "historyRow-Swipe Song").empty();
    }));
    // The other song keeps its row, so the list was not simply emptied.
    EXPECT_FALSE(visualChildren(shell->window().rootObject(), "historyRow-Keep Song").empty());
}

}  // namespace
}  // namespace tavelo
