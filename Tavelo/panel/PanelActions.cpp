/*
 * Runs the backup, restore, feedback and login-item commands through the dialogs, hooks and stores
 * it is handed. A backup is exported first and only then asks where to save, while a restore asks
 * for a file, reads it and leaves its bytes with the shared RestoreCoordinator for the restore
 * window. Dialog callbacks and tasks work on copies of what they need, because they can finish
 * after this object is gone.
 */
#include "Tavelo/panel/PanelActions.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/system/LoginItem.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/panel/PanelText.h"

namespace tavelo {

rt::Task PanelActions::runBackup(std::vector<Station> favorites) { return backup(env_, std::move(favorites)); }

rt::Task PanelActions::backup(Environment env, std::vector<Station> favorites) {
    if (!env.exportBackup || !env.dialogs) co_return;
    if (env.busy) env.busy(true);
    auto pending = env.exportBackup(std::move(favorites));
    std::optional<std::vector<std::uint8_t>> bytes = co_await std::move(pending);
    if (env.busy) env.busy(false);
    // An empty export counts as a failure, so no save dialog appears for it.
    if (!bytes || bytes->empty()) {
        backupLogger().error("Backup export produced no data");
        env.dialogs->error("Backup Failed", "Couldn't create the backup.");
        co_return;
    }
    auto dialogs = env.dialogs;
    // The callback owns the bytes and a share of the dialogs, since this coroutine may have ended
    // by the time the user picks a path.
    dialogs->save(BackupService::kProposedFileName, [dialogs, bytes = std::move(*bytes)](std::optional<std::filesystem::path> path) {
        // No path means nothing was picked, which is not an error.
        if (!path) return;
        std::string error;
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Mode 0600 lets only the file's owner read and write the backup.
        if (!foundation::writeFileAtomically(*path, view, 0600, &error)) {
            backupLogger().error("Backup write failed: " + error);
            dialogs->error("Backup Failed", "Couldn't write the backup file.");
        }
    });
}

void PanelActions::runRestore() {
    if (!env_.dialogs) return;
    auto env = env_;
    env_.dialogs->open([env](std::optional<std::filesystem::path> path) {
        if (path) readPicked(env, *path);
    });
}

rt::Task PanelActions::readPicked(Environment env, std::filesystem::path path) {
    auto reading = BackupService::readFile(std::move(path), env.maxBackupFileBytes);
    const foundation::FileReadResult read = co_await std::move(reading);
    if (read.status != foundation::FileReadResult::Status::ok) {
        backupLogger().error("Backup read failed: " + (read.status == foundation::FileReadResult::Status::tooLarge
                                                     ? std::string("file too large")
                                                     : read.error));
        if (env.dialogs) env.dialogs->error("Restore Failed", "Couldn't read backup file.");
        co_return;
    }
    // The data has to be in place before the window opens, so that the window can find it.
    RestoreCoordinator::shared().pendingData = std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end());
    if (env.openRestoreWindow) env.openRestoreWindow();
}

bool PanelActions::sendFeedback() {
    return env_.opener && env_.opener->open(feedbackMailURL(env_.feedbackAddress));
}

// Registers or unregisters only when the item's status differs from the wish; otherwise ok stays
// true and just the setting is written.
void PanelActions::applyLaunchAtLogin(bool enabled, system::LoginItem& item, foundation::SettingsStore& settings) {
    using Status = system::LoginItem::Status;
    const Status status = item.status();
    std::string error;
    bool ok = true;
    if (enabled && status != Status::enabled) ok = item.registerItem(&error);
    if (!enabled && status == Status::enabled) ok = item.unregisterItem(&error);
    if (ok) {
        settings.set("launchAtLogin", enabled);
        return;
    }
    log::Logger("LoginItem").error("Launch at login change failed: " + error);
    // After a failure the setting records what the system reports now, not what was asked for, so
    // the two do not drift apart.
    settings.set("launchAtLogin", item.status() == Status::enabled);
}

}  // namespace tavelo
