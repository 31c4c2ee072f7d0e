#pragma once
// The settings menu's file and system commands: back up, restore, feedback and
// launch at login. Failures get a log line and, for files, an error dialog;
// a backup file is written whole or not at all.

#include "Platform/runtime/Task.h"
#include "Platform/ui/FileDialogs.h"
#include "Platform/ui/UrlOpener.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/model/Station.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

namespace foundation {
class SettingsStore;
}
namespace system {
class LoginItem;
}

class PanelActions {
public:
    struct Environment {
        std::shared_ptr<ui::FileDialogs> dialogs;
        std::shared_ptr<ui::UrlOpener> opener;
        std::function<rt::Async<std::optional<std::vector<std::uint8_t>>>(std::vector<Station>)> exportBackup;
        std::size_t maxBackupFileBytes = 32u << 20;
        std::function<void()> openRestoreWindow;
        // True while a backup is being built (a busy indicator shows).
        std::function<void(bool)> busy;
        std::string feedbackAddress;  // a build setting
    };

    explicit PanelActions(Environment environment) : env_(std::move(environment)) {}

    rt::Task runBackup(std::vector<Station> favorites);
    void runRestore();
    bool sendFeedback();
    static void applyLaunchAtLogin(bool enabled, system::LoginItem& item, foundation::SettingsStore& settings);

private:
    // Takes its own copy of the environment: the task may outlive this object.
    static rt::Task backup(Environment env, std::vector<Station> favorites);
    // Reads the picked file off the main thread, then opens the restore window.
    static rt::Task readPicked(Environment env, std::filesystem::path path);
    Environment env_;
};

}  // namespace tavelo
