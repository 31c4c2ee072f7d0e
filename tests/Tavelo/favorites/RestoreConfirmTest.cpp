/*
 * Runs the restore confirmation window's model against real backup, settings and favorites code,
 * with in-memory storage for the favorites. The picked file waits as bytes in the coordinator;
 * restoring hands them to an injected function that sleeps a virtual second before the real
 * restore, which leaves time to press buttons or pick another file meanwhile. Counters in the
 * fixture record how often a restore started and how often the window closed.
 */
#include "Tavelo/favorites/RestoreConfirmModel.h"

#include "FavoritesFakes.h"
#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

using Bytes = BackupService::Bytes;

Station namedStation(std::string name) {
    Station s;
    s.name = std::move(name);
    // Uses s.name because the parameter has already been moved from.
    s.streamURL = "http://" + s.name;
    return s;
}

// The list and the environment are taken by value, so the coroutine frame keeps them across the
// suspension. The target of out is not kept that way and has to outlive the task.
rt::Task runExport(std::vector<Station> favorites, BackupEnvironment env, std::optional<Bytes>* out) {
    auto bytes = co_await BackupService::exportBackup(std::move(favorites), env);
    *out = std::move(bytes);
}

class RestoreWindow : public ::testing::Test {
protected:
    static std::filesystem::path makeFolder() {
        static int serial = 0;
        // The serial gives each fixture in this process its own folder, so the settings and images
        // of one test do not reach the next.
        auto path = foundation::xdg::cacheHome() / ("restore-window-" + std::to_string(++serial));
        std::filesystem::create_directories(path);
        return path;
    }

    RestoreWindow() {
        settings.registerDefaults(SettingsKeyContract::registrationDefaults(kRegistrationPlatform));
        // The environment holds plain pointers to the cache and the settings. Both are declared
        // before it in the fixture and so outlive it.
        environment.imageCache = &cache;
        environment.settings = &settings;
        environment.catalogDatabaseExists = [] { return false; };
        favorites = FavoritesViewModel::create(test::favoritesOn(local, cloud, &center));
        // A known starting list: a successful restore has to replace it, a failed one has to leave
        // it alone.
        favorites->setFavorites({namedStation("Current")});
    }

    std::shared_ptr<RestoreConfirmModel> window() {
        RestoreConfirmModel::Dependencies d;
        d.favorites = favorites;
        d.coordinator = &coordinator;
        // Counts at the call, before the coroutine sleeps, so a second start is noticed even if it
        // would not finish.
        d.restore = [this](Bytes bytes) {
            ++restores;
            return delayedRestore(std::move(bytes), environment);
        };
        d.dismiss = [this] { ++dismissals; };
        return RestoreConfirmModel::create(std::move(d));
    }
    // The restore takes a second, so a second Return lands while it runs.
    static rt::Async<BackupService::RestoreResult> delayedRestore(Bytes bytes, BackupEnvironment env) {
        co_await rt::sleep(1s);
        auto result = co_await BackupService::restore(std::move(bytes), nullptr, env);
        co_return result;
    }
    Bytes exported(std::vector<Station> list) {
        std::optional<Bytes> out;
        auto task = runExport(std::move(list), environment, &out);
        vt.runUntilIdle();
        // An export that has not finished gives empty bytes here, and the test then fails at the
        // restore.
        return out.value_or(Bytes{});
    }
    // Past the restore's second; the file is decoded on a worker thread, so
    // the main queue runs until the model stops.
    void finishRestore(const RestoreConfirmModel& model) {
        // Two seconds cover the one-second sleep. The 60 s below are real time, for the worker
        // thread.
        vt.advance(2s);
        EXPECT_TRUE(test::waitUntil([&] {
            vt.runUntilIdle();
            return !model.isRunning();
        }, std::chrono::seconds(60)));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : favorites->list()) out.push_back(s.name);
        return out;
    }

    rt::VirtualTime vt;
    std::filesystem::path folder = makeFolder();
    net::HttpClient client;
    ImageCache cache{folder / "images", client};
    foundation::SettingsStore settings{folder / "settings.json"};
    BackupEnvironment environment;
    rt::NotificationCenter center;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    foundation::CloudKeyValueStore cloud{bus};
    test::MemoryKeyValueStore local;
    std::shared_ptr<FavoritesViewModel> favorites;
    RestoreCoordinator coordinator;
    int restores = 0;
    int dismissals = 0;
};

TEST_F(RestoreWindow, AnExportedBackupReplacesTheFavoritesOnceAndCloses) {
    coordinator.pendingData = exported({namedStation("One"), namedStation("Two")});
    auto model = window();
    model->restore();
    EXPECT_TRUE(model->isRunning());
    EXPECT_FALSE(model->buttonsEnabled());
    model->restore();  // Return again while it runs
    model->cancel();   // and Esc: both disabled
    finishRestore(*model);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two"}));
    // The restored list must also be in local storage, not just in memory, so the stored bytes are
    // decoded and compared.
    const auto saved = local.data(FavoritesViewModel::kStorageKey);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(Station::decodeList(std::string(saved->begin(), saved->end())), favorites->list());
    // One dismissal also shows that the cancel during the restore did not close the window.
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(coordinator.pendingData);
}

TEST_F(RestoreWindow, AFailureShowsTheErrorLogsItAndKeepsTheFavorites) {
    Backup backup;
    backup.version = 3;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = "macos";
    coordinator.pendingData = BackupService::fileOf(backup);
    ASSERT_TRUE(coordinator.pendingData);
    // The sink has to exist before the restore starts in order to catch the logged error.
    log::MemorySink logs;
    auto model = window();
    model->restore();
    finishRestore(*model);
    EXPECT_EQ(model->errorText(), std::optional<std::string>("Backup version 3 isn't supported."));
    EXPECT_TRUE(logs.contains("Backup restore failed: Backup version 3 isn't supported.", "Backup"));
    EXPECT_EQ(names(), std::vector<std::string>{"Current"});
    EXPECT_EQ(dismissals, 0);
    EXPECT_TRUE(model->buttonsEnabled());
    // The rejected bytes are dropped although the window stays open, so a later restore cannot use
    // them again.
    EXPECT_FALSE(coordinator.pendingData);
    // Not the same bad file again: Restore is off until another pick.
    EXPECT_FALSE(model->restoreEnabled());
    model->restore();
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(restores, 1);
    // A new pick clears the error and turns Restore on again. This test leaves pendingData empty,
    // so the next restore closes the window without calling the restore function.
    model->picked();
    EXPECT_FALSE(model->errorText());
    EXPECT_TRUE(model->restoreEnabled());
    model->restore();  // nothing pending: only closes
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(restores, 1);
}

TEST_F(RestoreWindow, CancelDropsThePickedBytes) {
    coordinator.pendingData = Bytes{1, 2, 3};
    auto model = window();
    model->cancel();
    EXPECT_FALSE(coordinator.pendingData);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(restores, 0);
}

TEST_F(RestoreWindow, ANewerPickSurvivesTheEndOfAnEarlierRestore) {
    coordinator.pendingData = exported({namedStation("Restored")});
    auto model = window();
    model->restore();
    // Replaces the pending bytes while the first restore sleeps. That restore has to finish with
    // the bytes it started with, and its end must not clear the newer ones.
    coordinator.pendingData = Bytes{9, 9};
    finishRestore(*model);
    EXPECT_EQ(names(), std::vector<std::string>{"Restored"});
    EXPECT_EQ(coordinator.pendingData, (Bytes{9, 9}));
}

}  // namespace
}  // namespace tavelo
