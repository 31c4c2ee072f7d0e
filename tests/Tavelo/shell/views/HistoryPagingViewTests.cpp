// The History tab in the panel as the program shows it (offscreen, software
// scene graph) over a real store of 250 songs on 5 days: scrolled to its end by
// the wheel, and by the keyboard, every song is reached, the load-more row's
// spinner goes away and the view logs no script error on the way; pages,
// new songs, searches and a changing panel height under the load-more row
// log no binding loop.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/ui/PanelWindow.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/model/Notifications.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/StandInModels.h"

#include <QAbstractItemModel>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo {
namespace {

using test::settle;
using test::visualChildren;

// Script errors and warnings of the views while a test runs.
class QmlMessages {
public:
    QmlMessages() {
        instance() = this;
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (QmlMessages* self = instance()) {
                std::lock_guard lock(self->mutex_);
                self->lines_.push_back(text.toStdString());
                if (self->previous_) self->previous_(type, context, text);
            }
        });
    }
    ~QmlMessages() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    std::vector<std::string> containing(const std::string& part) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    static QmlMessages*& instance() {
        static QmlMessages* current = nullptr;
        return current;
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
};

class HistoryPaging : public ::testing::Test, protected test::StandInModels {
protected:
    static constexpr int kSongs = 250;
    static constexpr int kDays = 5;

    HistoryPaging() {
        test::shellViewApplication();
        settings.set("songHistoryEnabled", true);
        const auto dir = std::filesystem::path(std::getenv("HOME")) / "history-paging-view";
        std::filesystem::remove_all(dir);
        history = makeSongHistoryContainer(dir);
        const auto now = std::chrono::system_clock::now();
        auto& context = history->mainContext();
        context.database().exec("BEGIN");
        for (int i = 0; i < kSongs; ++i) {
            SongHistoryEntry e;
            e.title = "Song " + std::to_string(i);  // 0 newest
            e.artist = "Artist " + std::to_string(i % 7);
            e.stationName = "Radio " + std::to_string(i % 3);
            // Spread over five days, an entry every ~29 minutes.
            e.timestamp = now - std::chrono::minutes(1 + i * (kDays * 24 * 60 - 60) / kSongs);
            context.insert(e);
        }
        context.database().exec("COMMIT");
        DesktopShell::Options options;
        options.history = history;
        shell = test::shownPanel(*this, options);
        shell->controller().selectTab(static_cast<int>(MacPanelTab::history));
        EXPECT_TRUE(test::settleUntil([&] { return (list = findList()) && rows() > 0; }));
    }

    QQuickItem* findList() {
        for (QQuickItem* found : visualChildren(shell->window().contentItem(), QStringLiteral("historyList")))
            if (found->isVisible()) return found;
        return nullptr;
    }
    QAbstractItemModel* model() { return qvariant_cast<QAbstractItemModel*>(list->property("model")); }
    int rows() { return list->property("count").toInt(); }
    QObject* historyModel() { return qvariant_cast<QObject*>(list->property("model")); }
    bool canLoadMore() { return historyModel()->property("canLoadMore").toBool(); }
    // The song titles the list holds, in order.
    std::vector<std::string> songTitles() {
        std::vector<std::string> out;
        QAbstractItemModel* m = model();
        const int kind = m->roleNames().key("kind");
        const int title = m->roleNames().key("title");
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex at = m->index(r, 0);
            if (m->data(at, kind).toString() == QLatin1String("song")) out.push_back(m->data(at, title).toString().toStdString());
        }
        return out;
    }
    // The spinner of the load-more row, while it exists and spins.
    bool spinnerShows() {
        auto* footer = qvariant_cast<QQuickItem*>(list->property("footerItem"));
        if (!footer || !footer->isVisible()) return false;
        for (QQuickItem* child : footer->childItems())
            if (child->property("running").toBool()) return true;
        return false;
    }
    void expectEverySongReached(bool atEnd) {
        const auto titles = songTitles();
        ASSERT_EQ(titles.size(), static_cast<std::size_t>(kSongs));
        for (int i = 0; i < kSongs; ++i) EXPECT_EQ(titles[static_cast<std::size_t>(i)], "Song " + std::to_string(i));
        EXPECT_FALSE(canLoadMore());
        EXPECT_FALSE(spinnerShows());
        if (atEnd) EXPECT_TRUE(list->property("atYEnd").toBool());
        EXPECT_TRUE(messages.containing("TypeError").empty()) << messages.containing("TypeError").front();
        EXPECT_TRUE(messages.containing("MacHistoryView.qml").empty()) << messages.containing("MacHistoryView.qml").front();
    }

    QmlMessages messages;
    std::shared_ptr<SongHistoryContainer> history;
    std::unique_ptr<DesktopShell> shell;
    QQuickItem* list = nullptr;
};

TEST_F(HistoryPaging, TheWheelReachesEverySongAndTheSpinnerGoes) {
    ASSERT_TRUE(list);
    EXPECT_TRUE(canLoadMore());
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    // Notches down until the list stays at its end with nothing more to load.
    for (int notch = 0; notch < 1500 && !(list->property("atYEnd").toBool() && !canLoadMore()); ++notch) {
        // A mouse wheel's notch (no pixel delta), with time for the list to move.
        QWheelEvent wheel(at, shell->window().mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(static_cast<quint64>(notch) * 15 + 1);
        QCoreApplication::sendEvent(&shell->window(), &wheel);
        test::settleUntil([] { return false; }, std::chrono::milliseconds(15));
    }
    ASSERT_TRUE(test::settleUntil([&] { return !list->property("moving").toBool(); }));
    expectEverySongReached(true);
}

TEST_F(HistoryPaging, TheKeyboardReachesEverySongAndTheSpinnerGoes) {
    ASSERT_TRUE(list);
    // From the search field, as the keyboard goes: Down enters the list.
    QQuickItem* search = nullptr;
    for (QQuickItem* found : visualChildren(shell->window().contentItem(), QStringLiteral("historySearch"))) search = found;
    ASSERT_TRUE(search);
    search->forceActiveFocus();
    settle();
    for (int press = 0; press < 2000 && !(list->property("currentIndex").toInt() == rows() - 1 && !canLoadMore());
         ++press) {
        QTest::keyClick(&shell->window(), Qt::Key_Down);
        test::settleUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(test::settleUntil([&] { return !list->property("moving").toBool(); }));
    EXPECT_EQ(list->property("currentIndex").toInt(), rows() - 1);  // the oldest song, in sight
    expectEverySongReached(false);
}

// The tab is made afresh each time it is chosen, with a new model from its
// first page: scrolled past a page with a row current, it comes back at its
// top with no row current, after another tab and after Refresh alike.
TEST_F(HistoryPaging, TheTabStartsAtItsTopWhenChosenAgainAndOnRefresh) {
    ASSERT_TRUE(list);
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "refresh" : "tab chosen again");
        // Down past the first page, the last row current.
        ASSERT_TRUE(test::settleUntil([&] {
            list->setProperty("contentY", list->property("contentHeight").toDouble() - list->height());
            return songTitles().size() > 150;
        }));
        list->setProperty("currentIndex", rows() - 1);
        settle();
        ASSERT_FALSE(list->property("atYBeginning").toBool());
        if (refresh) {
            shell->controller().refreshHistory();
        } else {
            shell->controller().selectTab(static_cast<int>(MacPanelTab::favorites));
            settle();
            shell->controller().selectTab(static_cast<int>(MacPanelTab::history));
        }
        ASSERT_TRUE(test::settleUntil([&] { return (list = findList()) && songTitles().size() == 100; }))
            << (list ? songTitles().size() : 0);
        settle();
        EXPECT_TRUE(list->property("atYBeginning").toBool()) << list->property("contentY").toDouble();
        EXPECT_EQ(list->property("currentIndex").toInt(), -1);
        EXPECT_EQ(songTitles().size(), 100u);
    }
}

// The list changes under the load-more row while it is in sight: pages whose
// rows land before the view is told loading ended (the store answers within
// the same turn), songs recorded at the top, a search, Refresh, the panel
// growing to bring the row into sight (which lays the list out anew), a short
// panel and the last page taking the row away. The row keeps asking for the next
// page, and its in-sight test is never re-entered from its own handler.
TEST_F(HistoryPaging, UpdatesUnderTheLoadMoreRowLogNoBindingLoop) {
    ASSERT_TRUE(list);
    QObject* model = historyModel();
    const auto loops = [&] { return messages.containing("Binding loop detected"); };
    const auto toEnd = [&] {
        list->setProperty("contentY", list->property("contentHeight").toDouble() + list->property("originY").toDouble() -
                                          list->height());
    };
    // A page asked for and applied before Qt delivers anything else.
    const auto pageInSameTurn = [&] {
        const std::size_t before = songTitles().size();
        QMetaObject::invokeMethod(model, "loadMore");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (songTitles().size() == before && canLoadMore() && std::chrono::steady_clock::now() < deadline)
            rt::mainQueue().drainReady();
    };
    const auto recordSong = [&](const std::string& title) {
        SongHistoryEntry e;
        e.title = title;
        e.artist = "Artist new";
        e.stationName = "Radio 0";
        e.timestamp = std::chrono::system_clock::now();
        const auto id = history->mainContext().insert(e);
        ASSERT_TRUE(id);
        postSongHistoryUpdated(*id);
    };
    struct Step {
        const char* name;
        std::function<void()> run;
        std::function<bool()> done = [] { return true; };
    };
    // The load-more row just below the list's end, out of sight.
    const auto rowJustBelow = [&] {
        auto* footer = qvariant_cast<QQuickItem*>(list->property("footerItem"));
        ASSERT_TRUE(footer);
        list->setProperty("contentY", footer->y() - list->height() - 10);
        test::settle();
    };
    // The panel's height, as the screen's work area (or the player bar) leaves it.
    const auto panelHeight = [&](int available) {
        shell->window().rootObject()->setProperty("availableHeight", available);
    };
    // The panel grows and brings the row into sight, a song recorded in the same turn or not.
    const auto growToTheRow = [&](bool withSong) {
        panelHeight(400);
        test::settle();
        rowJustBelow();
        if (withSong) recordSong("New 1");
        panelHeight(100000);
    };
    const auto searched = [&](const std::string& term, std::size_t atLeast) {
        return [&, term, atLeast] {
            const auto titles = songTitles();
            return titles.size() >= atLeast &&
                   std::all_of(titles.begin(), titles.end(), [&](const std::string& t) { return t.find(term) != std::string::npos; });
        };
    };
    const auto newest = [&](const std::string& title) {
        return [&, title] { return songTitles().size() >= 100 && songTitles().front() == title; };
    };
    const std::vector<Step> steps = {
        {"a song recorded as the list scrolls to the row", [&] { rowJustBelow(); recordSong("New 0"); toEnd(); }},
        {"the panel grows to the row", [&] { growToTheRow(false); }},
        {"a song recorded as the panel grows to the row", [&] { growToTheRow(true); }},
        {"a page in the same turn, the row in sight", [&] { toEnd(); pageInSameTurn(); toEnd(); }},
        {"a song recorded with the row in sight", [&] { toEnd(); recordSong("New A"); }},
        {"a short panel", [&] { panelHeight(300); toEnd(); }},
        {"two pages in the same turn in a short panel", [&] { toEnd(); pageInSameTurn(); pageInSameTurn(); }},
        {"a song recorded, then the end", [&] { recordSong("New B"); toEnd(); }},
        {"a search", [&] { model->setProperty("searchText", QStringLiteral("Song 1")); }, searched("Song 1", 100)},
        {"the search's end", [&] { toEnd(); }},
        {"the search emptied", [&] { model->setProperty("searchText", QString()); }, newest("New B")},
        {"Refresh at the end", [&] { toEnd(); shell->controller().refreshHistory(); }},
        {"every page, at the end",
         [&] {
             for (int i = 0; i < 10 && canLoadMore(); ++i) {
                 toEnd();
                 pageInSameTurn();
                 test::settle();
             }
             toEnd();
         }},
        {"Refresh with the row gone", [&] { shell->controller().refreshHistory(); }},
        {"a search of one short page", [&] { model->setProperty("searchText", QStringLiteral("Song 24")); },
         [&] { return songTitles().size() == 11; }},
        {"a search of many pages after it", [&] { model->setProperty("searchText", QStringLiteral("Song 1")); },
         searched("Song 1", 100)},
        {"the search emptied again", [&] { model->setProperty("searchText", QString()); }, newest("New B")},
        {"songs and a page in the same turn", [&] {
             toEnd();
             recordSong("New C");
             pageInSameTurn();
             recordSong("New D");
         }},
        {"the panel tall again", [&] { panelHeight(100000); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = loops().size();
        step.run();
        EXPECT_TRUE(test::settleUntil(step.done, std::chrono::seconds(5)));
        test::settleUntil([&] { return !historyModel()->property("loading").toBool(); }, std::chrono::seconds(5));
        test::settle();
        ASSERT_TRUE(list = findList());
        model = historyModel();
        EXPECT_EQ(loops().size(), before) << loops().back();
    }
    // The row still asks for pages by itself: at the end, every song comes.
    ASSERT_TRUE(test::settleUntil([&] {
        toEnd();
        return !canLoadMore() && songTitles().size() == static_cast<std::size_t>(kSongs + 6);
    })) << songTitles().size();
    EXPECT_FALSE(spinnerShows());
    EXPECT_TRUE(loops().empty()) << loops().front();
}

}  // namespace
}  // namespace tavelo
