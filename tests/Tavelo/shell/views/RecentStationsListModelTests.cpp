// The recent-stations list for QML over a store file another build left:
// hidden and dimmed rows, and each change as its rows, never a reset.

#include "Tavelo/panel/views/RecentStationsListModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tavelo {
namespace {

// Checks the rows a RecentStationsListModel makes of a stored list and how it reports changes. The
// fixture encodes three stations into a settings file, then builds the store over it, a panel
// controller, and the model over both, so the starting rows come from stored data and not from
// record(). The test reads those rows by role, then adds through the store and removes through the
// model, counting the row signals. Store and model share the fixture's own notification center,
// and commands meant for playback land in a vector.
Station station(std::string name, std::string url) {
    Station s = test::loopbackStation(name);
    s.streamURL = std::move(url);
    return s;
}

class RecentList : public ::testing::Test, protected test::StandInModels {
protected:
    RecentList() : file(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "recent-list-model.json") {
        test::shellViewApplication();
        const std::string encoded =
            Station::encodeList({station("Empty", ""), station("Spaces", "   "), station("Good", "http://127.0.0.1:1/good")});
        // Must come before the store is built, so that the store finds the list already there.
        file.set(RecentStationsStore::key, foundation::Data(encoded.begin(), encoded.end()));
        store = std::make_unique<RecentStationsStore>(file, center);
        PanelController::Services services;
        services.favorites = favorites;
        services.player = player;
        services.settings = &settings;
        panel = std::make_unique<PanelController>(std::move(services));
        RecentStationsListModel::Services list;
        list.store = store.get();
        list.player = player;
        list.center = &center;
        list.execute = [this](const PlaybackCommand& c) { commands.push_back(c); };
        model = std::make_unique<RecentStationsListModel>(std::move(list), *panel);
        // In Warning mode a broken model rule is logged and does not fail the test by itself.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    QVariant at(int row, int role) const { return model->index(row).data(role); }

    // Members go in reverse order: the tester before its model, and the model before the panel,
    // store and center it was given.
    foundation::SettingsStore file;
    rt::NotificationCenter center;
    std::unique_ptr<RecentStationsStore> store;
    std::unique_ptr<PanelController> panel;
    std::unique_ptr<RecentStationsListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<PlaybackCommand> commands;
};

TEST_F(RecentList, AnEmptyURLIsHiddenSpacesAreDimmedAndChangesArriveAsRows) {
    // Three were stored: "Empty" gets no row, so "Spaces" is row 0 and "Good" row 1.
    ASSERT_EQ(model->count(), 2);
    EXPECT_EQ(at(0, RecentStationsListModel::NameRole).toString(), "Spaces");
    EXPECT_LT(at(0, RecentStationsListModel::RowOpacityRole).toDouble(), 1.0);
    EXPECT_EQ(at(0, RecentStationsListModel::SubtitleRole).toString(), "Stream not found");
    EXPECT_EQ(at(1, RecentStationsListModel::RowOpacityRole).toDouble(), 1.0);
    EXPECT_EQ(at(1, RecentStationsListModel::RowHeightRole).toInt(), 44);  // one line
    model->play(0);  // the dimmed row ignores clicks
    EXPECT_TRUE(commands.empty());

    // The spies start here, so their counts cover just the two changes below.
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    store->record(station("New", "http://127.0.0.1:1/new"));
    test::settle();
    ASSERT_EQ(model->count(), 3);
    EXPECT_EQ(at(0, RecentStationsListModel::NameRole).toString(), "New");
    ASSERT_EQ(inserted.count(), 1);
    // The signal carries parent, first, last: argument 1 is the first row, here the top.
    EXPECT_EQ(inserted.front().at(1).toInt(), 0);
    // The rows are now New, Spaces, Good, so row 2 is "Good".
    model->remove(2);
    test::settle();
    EXPECT_EQ(model->count(), 2);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.front().at(1).toInt(), 2);
    EXPECT_EQ(resets.count(), 0);
}

}  // namespace
}  // namespace tavelo
