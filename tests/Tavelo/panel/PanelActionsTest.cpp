/*
 * Runs the panel's backup, restore, feedback and login actions against scripted dialogs and real
 * files below HOME. The fixture fills one environment with fakes and hooks, and a test changes it
 * before building the PanelActions that should see the change. Work on the main queue moves when a
 * test drives virtual time, while restores also wait for a worker thread. Restored bytes travel
 * through the shared RestoreCoordinator, which outlives a single test and so is cleared in the
 * fixture's constructor.
 */
#include "Tavelo/panel/PanelActions.h"

#include "tests/support/StandInModels.h"
#include "tests/support/Wait.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/HttpClient.h"
#include "Platform/runtime/VirtualTime.h"
#include "Platform/system/LoginItem.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavelo {
namespace {

// Dialogs that answer with the path the test chose and record errors.
class ScriptedDialogs final : public ui::FileDialogs {
public:
    // Answers before returning, so no test has to wait for a dialog. The suggested name doubles as
    // proof that the save dialog was asked for: it stays empty otherwise.
    void save(const std::string& name, Picked picked) override {
        suggested = name;
        picked(answer);
    }
    void open(Picked picked) override { picked(answer); }
    void error(const std::string& title, const std::string& message) override { errors.push_back(title + ": " + message); }
    bool isOpen() const override { return false; }

    // Absent stands for a cancelled dialog.
    std::optional<std::filesystem::path> answer;
    std::string suggested;
    std::vector<std::string> errors;
};

class RecordingOpener final : public ui::UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

class Actions : public ::testing::Test {
protected:
    Actions() {
        settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
        // The tests write files straight into this folder with ofstream, which does not create
        // missing folders.
        std::filesystem::create_directories(folder);
        env.dialogs = dialogs;
        env.opener = opener;
        // This hook and the restore one capture the fixture, so the environment must not be used
        // after the fixture is gone.
        env.exportBackup = [this](std::vector<Station> list) {
            BackupEnvironment backup;
            backup.imageCache = &cache;
            backup.settings = &settings;
            backup.catalogDatabaseExists = [] { return false; };
            return BackupService::exportBackup(std::move(list), backup);
        };
        env.openRestoreWindow = [this] { ++restoreWindows; };
        // The coordinator is shared by the whole process. Data left by an earlier test would break
        // the check that a failed restore leaves nothing pending.
        RestoreCoordinator::shared().pendingData.reset();
    }

    // Files are read and decoded on a worker thread: runs the main queue until `done` holds.
    bool settleUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            vt.runUntilIdle();
            return done();
        }, std::chrono::seconds(60));
    }

    rt::VirtualTime vt;
    // Members are initialised in the order of their declaration: the folder has to come before the
    // settings and the cache, and the client before the cache that uses it.
    std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "backups";
    foundation::SettingsStore settings{folder / "settings.json"};
    net::HttpClient client;
    ImageCache cache{folder / "images", client};
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    PanelActions::Environment env;
    int restoreWindows = 0;
};

Station actionStation(const std::string& name) { return test::loopbackStation(name); }

// Both pointers must stay valid until the coroutine ends. The done flag is set last, so a test
// that waits for it finds the result already written.
rt::Task runRestore(std::vector<std::uint8_t> file, BackupService::RestoreResult* out, bool* done) {
    auto pending = BackupService::restore(std::move(file), nullptr);
    *out = co_await std::move(pending);
    *done = true;
}

TEST_F(Actions, BackupRoundTripsThroughTheRestoreWindow) {
    PanelActions actions(env);
    dialogs->answer = folder / "mine.tavelo";
    // Two stations, so that the restore can show that the count and the order survive.
    auto task = actions.runBackup({actionStation("One"), actionStation("Two")});
    vt.runUntilIdle();
    EXPECT_EQ(dialogs->suggested, "Tavelo-Backup.tavelo");
    ASSERT_TRUE(std::filesystem::exists(folder / "mine.tavelo"));
    EXPECT_TRUE(dialogs->errors.empty());

    actions.runRestore();
    // Draining the queue once is not enough here, because the file is read on a worker thread; the
    // window hook runs after that.
    ASSERT_TRUE(settleUntil([&] { return restoreWindows == 1; }));
    ASSERT_TRUE(RestoreCoordinator::shared().pendingData);
    BackupService::RestoreResult result;
    bool done = false;
    auto restoring = runRestore(*RestoreCoordinator::shared().pendingData, &result, &done);
    ASSERT_TRUE(settleUntil([&] { return done; }));
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.stations.size(), 2u);
    EXPECT_EQ(result.stations[1].name, "Two");
}

TEST_F(Actions, FailedBackupWriteLeavesNoFileAndSaysSo) {
    PanelActions actions(env);
    // A folder that cannot be written (a file stands where the folder should be;
    // the tests run as root, so permission bits would not stop the write).
    std::ofstream(folder / "blocker") << "x";
    dialogs->answer = folder / "blocker" / "Tavelo-Backup.tavelo";
    auto task = actions.runBackup({actionStation("One")});
    vt.runUntilIdle();
    EXPECT_EQ(dialogs->errors, std::vector<std::string>{"Backup Failed: Couldn't write the backup file."});
    EXPECT_FALSE(std::filesystem::exists(folder / "blocker" / "Tavelo-Backup.tavelo"));
    // Looks for leftovers of the failed write in the folder itself, as the blocker is a file and
    // cannot be listed.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();

    // An export that yields nothing opens no dialog and says so.
    env.exportBackup = [](std::vector<Station>) -> rt::Async<std::optional<std::vector<std::uint8_t>>> {
        co_return std::nullopt;
    };
    // Clears what the first backup recorded, so that the counts below belong to the second one.
    dialogs->errors.clear();
    dialogs->suggested.clear();
    PanelActions emptyExport(env);
    auto second = emptyExport.runBackup({});
    vt.runUntilIdle();
    EXPECT_TRUE(dialogs->suggested.empty());
    EXPECT_EQ(dialogs->errors.size(), 1u);
}

TEST_F(Actions, OversizedOrMissingBackupOpensNoWindow) {
    PanelActions actions(env);
    const auto big = folder / "big.tavelo";
    // resize_file needs an existing file, so the stream creates it first and the comma operator
    // then hands on the path. 33u << 20 comes to 34,603,008 bytes.
    std::filesystem::resize_file((std::ofstream(big) << "x", big), 33u << 20);
    for (const auto& path : {big, folder / "missing.tavelo"}) {
        dialogs->answer = path;
        // Without this the wait below would end at once on the error of the previous path.
        dialogs->errors.clear();
        actions.runRestore();
        EXPECT_TRUE(settleUntil([&] { return !dialogs->errors.empty(); }));
        EXPECT_EQ(dialogs->errors, std::vector<std::string>{"Restore Failed: Couldn't read backup file."});
    }
    EXPECT_EQ(restoreWindows, 0);
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);
    dialogs->answer.reset();  // cancelled
    actions.runRestore();
    // With no path picked there is no file to wait for, so draining the queue is enough.
    vt.runUntilIdle();
    EXPECT_EQ(restoreWindows, 0);
}

TEST_F(Actions, FeedbackOpensTheMailLink) {
    env.feedbackAddress = "feedback@tavelo.app";
    EXPECT_TRUE(PanelActions(env).sendFeedback());
    EXPECT_EQ(opener->opened, std::vector<std::string>{"mailto:feedback@tavelo.app?subject=Tavelo%20Feedback"});
}

TEST_F(Actions, LaunchAtLoginStoresTheRealState) {
    // The command path holds a space and a percent sign, both of which need special treatment in
    // the Exec line of a desktop entry.
    system::LoginItem item(folder / "autostart" / "app.desktop", {(folder / "my apps" / "100%" / "tavelo").string()});
    PanelActions::applyLaunchAtLogin(true, item, settings);
    // The setting is checked together with the item's own status, since the two must agree after
    // switching on and after switching off.
    EXPECT_TRUE(settings.boolValue("launchAtLogin"));
    EXPECT_EQ(item.status(), system::LoginItem::Status::enabled);
    PanelActions::applyLaunchAtLogin(false, item, settings);
    EXPECT_FALSE(settings.boolValue("launchAtLogin"));
    EXPECT_EQ(item.status(), system::LoginItem::Status::notRegistered);

    // Registration that fails: the setting follows the real state (off).
    std::ofstream(folder / "file") << "x";
    // The parent of this entry is a regular file, so the entry cannot be created and the requested
    // true must not reach the setting.
    system::LoginItem broken(folder / "file" / "app.desktop", {"tavelo"});
    PanelActions::applyLaunchAtLogin(true, broken, settings);
    EXPECT_FALSE(settings.boolValue("launchAtLogin"));
}

}  // namespace
}  // namespace tavelo
