/*
 * Exercises the list of recently played stations through a store backed by a real settings file,
 * with playback replaced by a callback that collects commands. Stations enter either as encoded
 * bytes put into settings before the store is built, or through the store while a model is
 * attached to it. The model then filters rows, turns clicks into commands and removes entries by
 * menu or swipe. A swipe removal takes effect once virtual time has moved on, so the clock must be
 * advanced before the result is checked.
 */
#include "Tavelo/panel/RecentStationsModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/ui/StationListModels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

Station recentStation(std::string name, std::string url) {
    return Station{.name = std::move(name), .streamURL = std::move(url)};
}

class Recent : public ::testing::Test {
protected:
    // The running test's name goes into the file name, so tests do not read each other's stations.
    // XDG_CONFIG_HOME must be set, because a path cannot be built from a null pointer.
    Recent()
        : settings(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                   ("recent-model-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    ".json")) {}
    // The store as a file written by another build left it.
    std::unique_ptr<RecentStationsStore> storeWith(const std::vector<Station>& list) {
        // The bytes are in settings before the store is constructed, so the store is built over an
        // existing list.
        const std::string encoded = Station::encodeList(list);
        settings.set(RecentStationsStore::key, foundation::Data(encoded.begin(), encoded.end()));
        return std::make_unique<RecentStationsStore>(settings, center);
    }
    std::vector<std::string> names(const RecentStationsModel& model) const {
        std::vector<std::string> out;
        for (const auto& s : model.stations()) out.push_back(s.name);
        return out;
    }

    // Declared first, so the clock exists before the settings and the notification center and is
    // destroyed after them.
    rt::VirtualTime vt;
    foundation::SettingsStore settings;
    rt::NotificationCenter center;
    std::vector<PlaybackCommand> commands;
    RecentStationsModel::Execute execute = [this](const PlaybackCommand& c) { commands.push_back(c); };
};

TEST_F(Recent, RowsHideAnEmptyURLAndDimSpaces) {
    auto store = storeWith({recentStation("Empty", ""), recentStation("Spaces", "   "), recentStation("Good", "http://good")});
    RecentStationsModel model(*store, execute, center);
    EXPECT_EQ(names(model), (std::vector<std::string>{"Spaces", "Good"}));
    // The row with the empty URL is gone, so index 0 is "Spaces" both here and in the click below.
    const auto dim = stationRowMetrics(model.stations()[0], {true, true, false}, false, std::nullopt, false,
                                       std::nullopt, std::nullopt);
    EXPECT_LT(dim.rowOpacity, 1.0);
    EXPECT_EQ(dim.subtitle, std::optional<std::string>("Stream not found"));
    model.play(0);  // a dimmed row ignores clicks
    EXPECT_TRUE(commands.empty());
}

TEST_F(Recent, AClickPlaysWithTheRecentContext) {
    auto store = storeWith({});
    RecentStationsModel model(*store, execute, center);
    EXPECT_TRUE(model.isEmpty());
    const Station good = recentStation("Good", "http://good");
    store->record(good);
    ASSERT_EQ(names(model), std::vector<std::string>{"Good"});
    model.play(0);
    // Index 7 is past the single row and adds no command, which keeps the count at one.
    model.play(7);
    ASSERT_EQ(commands.size(), 1u);
    const auto& c = commands[0];
    EXPECT_EQ(c.source, PlaybackCommandSource::userInterface);
    ASSERT_TRUE(c.action.station());
    EXPECT_EQ(*c.action.station(), good);
    EXPECT_EQ(c.context.activeContext(), std::optional<ActiveContext>(ActiveContext::recent));
    EXPECT_FALSE(c.force);
    EXPECT_EQ(c.currentBehavior, CurrentStationSelectionBehavior::restartPlayback);
    EXPECT_FALSE(c.openPlayer);
}

TEST_F(Recent, DeletingByMenuOrFullSwipeEmptiesTheTab) {
    auto store = storeWith({recentStation("A", "http://a"), recentStation("B", "http://b")});
    RecentStationsModel model(*store, execute, center);
    int resets = 0;
    model.onReset = [&] { ++resets; };

    const auto menu = model.contextMenu(0);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].title, "Delete");
    EXPECT_TRUE(menu[0].destructive);
    menu[0].action();
    EXPECT_EQ(names(model), std::vector<std::string>{"B"});

    // B moved up to index 0 after the first delete, so its id and actions are fetched afresh.
    SwipeRowModel row(model.stations()[0].id, model.openRow(), {}, model.trailingActions(0));
    // Letting go this far out starts the removal, but B stays listed until kSpring has passed on
    // the virtual clock.
    row.dragEnded(-261);
    EXPECT_EQ(names(model), std::vector<std::string>{"B"});
    vt.advance(SwipeRowModel::kSpring);
    EXPECT_TRUE(model.isEmpty());
    EXPECT_TRUE(store->stations().empty());
    EXPECT_EQ(resets, 2);
}

}  // namespace
}  // namespace tavelo
