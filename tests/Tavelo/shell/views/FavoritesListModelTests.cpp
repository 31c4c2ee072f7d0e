// The favorites list model tells its views each change as rows removed, moved,
// inserted or changed, never as a reset.

#include "Tavelo/favorites/views/FavoritesListModel.h"

#include "Platform/ui/PopupMenu.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/panel/views/PanelFrames.h"
#include "ShellViewTestSupport.h"
#include "tests/support/ImageServer.h"
#include "tests/support/StandInModels.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QMenu>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tavelo {
namespace {

// Every structural signal of a model, as text.
void record(QAbstractItemModel& model, std::vector<QMetaObject::Connection>& connections,
                                std::vector<std::string>& log) {
    // The lambdas hold log by reference and write into the caller's vector, so clearing it between
    // steps starts a new recording without connecting again.
    connections.push_back(QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&log](const QModelIndex&, int first, int last) {
        log.push_back("removed " + std::to_string(first) + "-" + std::to_string(last));
    }));
    connections.push_back(QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&log](const QModelIndex&, int first, int last) {
        log.push_back("inserted " + std::to_string(first) + "-" + std::to_string(last));
    }));
    connections.push_back(QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                                           [&log](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                                               // The target is numbered as before the move: the row
                                               // lands in front of the old row "to". "moved 0>2"
                                               // therefore puts row 0 at row 1, and in a three-row
                                               // list "moved 0>3" puts it at the end.
                                               log.push_back("moved " + std::to_string(first) + ">" + std::to_string(to));
                                           }));
    // A reset gets an entry of its own, so it fails an exact comparison of the log and can also be
    // counted.
    connections.push_back(QObject::connect(&model, &QAbstractItemModel::modelReset, [&log] { log.push_back("reset"); }));
    connections.push_back(QObject::connect(&model, &QAbstractItemModel::dataChanged,
                                           [&log](const QModelIndex& from, const QModelIndex& to, const QList<int>&) {
                                               log.push_back("changed " + std::to_string(from.row()) + "-" +
                                                             std::to_string(to.row()));
                                           }));
}

class FavoritesList : public ::testing::Test, protected test::StandInModels {
protected:
    FavoritesList() {
        test::shellViewApplication();
        PanelController::Services services;
        services.favorites = favorites;
        services.player = player;
        services.settings = &settings;
        panel = std::make_unique<PanelController>(std::move(services));
        FavoritesListModel::Services list;
        list.favorites = favorites;
        list.player = player;
        list.settings = &settings;
        for (const char* name : {"A", "B", "C", "D"}) stations.push_back(test::loopbackStation(name));
        // The four stations are set before the model is built and record() comes last, so the log
        // holds only what later lists cause.
        favorites->setFavorites(stations);
        model = std::make_unique<FavoritesListModel>(std::move(list), favoritesListFrame(*panel));
        record(*model, connections, log);
    }
    std::string nameAt(int row) const { return model->index(row).data(FavoritesListModel::NameRole).toString().toStdString(); }

    std::vector<Station> stations;
    std::unique_ptr<PanelController> panel;
    std::unique_ptr<FavoritesListModel> model;
    std::vector<QMetaObject::Connection> connections;
    std::vector<std::string> log;
};

// The cases build on each other: each list is compared with the one the case before it left, so
// reordering or removing a case changes the signals expected of the next.
TEST_F(FavoritesList, EachChangeArrivesAsItsRowsNeverAsAReset) {
    ASSERT_EQ(model->rowCount(), 4);
    const Station e = test::loopbackStation("E");
    struct Case {
        const char* what;
        std::vector<Station> list;
        std::vector<std::string> signals;
    };
    // The names refer to the elements of stations; nothing is copied.
    const auto& [a, b, c, d] = std::tie(stations[0], stations[1], stations[2], stations[3]);
    const std::vector<Case> cases{
        // Rows whose move arrows change with their places change too.
        {"delete", {a, c, d}, {"removed 1-1"}},
        {"move up", {c, a, d}, {"moved 0>2", "changed 0-0", "changed 1-1"}},  // a and c swap: one move
        {"add at the top", {e, c, a, d}, {"inserted 0-0", "changed 1-1"}},
        {"delete the last", {e, c, a}, {"removed 3-3", "changed 2-2"}},
        {"rename", {e, [&c = c] { Station s = c; s.name = "C renamed"; return s; }(), a}, {"changed 1-1"}},
        // One row moving from the top to the end is one move, not one per row it passes.
        {"first to the end",
         {[&c = c] { Station s = c; s.name = "C renamed"; return s; }(), a, e},
         {"moved 0>3", "changed 0-0", "changed 1-1", "changed 2-2"}},
        {"last to the top", {e, [&c = c] { Station s = c; s.name = "C renamed"; return s; }(), a},
         {"moved 2>0", "changed 0-0", "changed 1-1", "changed 2-2"}},
    };
    for (const auto& test : cases) {
        log.clear();
        favorites->setFavorites(test.list);
        test::settle();
        // The whole log is compared, so an extra signal, a different order or a reset fails the
        // case.
        EXPECT_EQ(log, test.signals) << test.what;
        ASSERT_EQ(model->rowCount(), static_cast<int>(test.list.size())) << test.what;
        for (std::size_t i = 0; i < test.list.size(); ++i) EXPECT_EQ(nameAt(static_cast<int>(i)), test.list[i].name) << test.what;
    }

    // A song change touches the current station's row alone.
    player->setCurrentStation(a);
    // Choosing the current station may signal too; settling and clearing first leaves only the
    // song's signals in the log.
    test::settle();
    log.clear();
    player->setNowPlayingArtist(std::string("Artist"));
    player->setNowPlayingTitle(std::string("Song"));
    test::settle();
    // The last case left e, c, a, so a is row 2. Artist and title are set one after the other, yet
    // one single change is expected for both.
    EXPECT_EQ(log, std::vector<std::string>{"changed 2-2"});
    EXPECT_EQ(model->index(2).data(FavoritesListModel::SubtitleRole).toString(), "Artist - Song");
}

// Shuffling, removing and inserting can all fall into one setFavorites call, so the model has to
// get from one list to the other through a mix of signals.
TEST_F(FavoritesList, AnyReorderingEndsInTheListsOrderWithoutAReset) {
    // Qt's own model checks watch every signal for consistency.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The fixed seed repeats the same rounds on the same standard library, so the round number in
    // a failure message leads back to the failing list.
    std::mt19937 random(24);
    std::vector<Station> list = stations;
    for (int round = 0; round < 60; ++round) {
        std::shuffle(list.begin(), list.end(), random);
        // The size check keeps at least one station, so these rounds never reach an empty list.
        if (random() % 3 == 0 && list.size() > 1) list.erase(list.begin() + static_cast<std::ptrdiff_t>(random() % list.size()));
        // The "+ 1" lets the new station also land behind the last one. The round number makes its
        // name unique.
        if (random() % 3 == 0) list.insert(list.begin() + static_cast<std::ptrdiff_t>(random() % (list.size() + 1)),
                                           test::loopbackStation("N" + std::to_string(round)));
        log.clear();
        favorites->setFavorites(list);
        test::settle();
        ASSERT_EQ(model->rowCount(), static_cast<int>(list.size())) << round;
        for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(nameAt(static_cast<int>(i)), list[i].name) << round;
        EXPECT_EQ(std::count(log.begin(), log.end(), "reset"), 0) << round;
    }
}

TEST(StreamPickerMenu, TheUsersOwnStreamSaysAddedByYou) {
    test::shellViewApplication();
    FavoriteStationStream own;
    own.streamURL = "http://127.0.0.1:1/own";
    own.source = "user";
    FavoriteStationStream catalog;
    catalog.streamURL = "http://127.0.0.1:1/catalog";
    catalog.streamRank = 1;
    const auto menu = ui::PopupMenu::build(streamMenu({own, catalog}, {}), false);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_FALSE(menu->actions()[0]->icon().isNull());
    EXPECT_EQ(menu->actions()[0]->statusTip(), "Added by you");
    EXPECT_EQ(menu->actions()[0]->toolTip(), "Added by you");
    EXPECT_TRUE(menu->actions()[1]->icon().isNull());
    // Only the status tip can be checked for emptiness: a QAction without a tooltip of its own
    // returns one made from its text.
    EXPECT_TRUE(menu->actions()[1]->statusTip().isEmpty());
}

TEST_F(FavoritesList, ARowKeepsItsLogoAtTheSizeItDrawsIt) {
    // An 800-pixel logo in the image cache's folder, for the first row.
    test::ImageServer images;
    const std::string logo = images.server.url("/logo.png");
    // The logo is on disk before the second model is built. The fixture's own model was given no
    // image cache, hence a separate one here.
    ASSERT_TRUE(images.putOnDisk(logo, test::pngOf(800, 600)));
    stations[0].favicon = logo;
    favorites->setFavorites(stations);
    FavoritesListModel::Services list;
    list.favorites = favorites;
    list.player = player;
    list.settings = &settings;
    list.imageCache = images.cache;
    FavoritesListModel withLogos(std::move(list), favoritesListFrame(*panel));
    // The artwork role stays empty until the logo is ready; its text is then the key under which
    // the shared images hold the picture.
    ASSERT_TRUE(test::settleUntil([&] { return !withLogos.index(0).data(FavoritesListModel::ArtworkRole).toString().isEmpty(); }));
    const QImage shown = ArtworkImages::shared().get(withLogos.index(0).data(FavoritesListModel::ArtworkRole).toString());
    const int side = withLogos.index(0).data(FavoritesListModel::ArtworkSizeRole).toInt();
    // A missing image has width 0, so a side of 0 would let the size checks below pass without any
    // logo.
    ASSERT_GT(side, 0);
    // The side is in logical pixels, the image in device pixels, rounded up: a side of 45 at a
    // ratio of 1.25 gives 56.25, so 57. An image kept at its full size would be 800 wide.
    EXPECT_EQ(shown.width(), static_cast<int>(std::ceil(side * qGuiApp->devicePixelRatio())));
    // The source is 800 by 600, so equal sides show that the kept image was made square.
    EXPECT_EQ(shown.height(), shown.width());
}

}  // namespace
}  // namespace tavelo
