#pragma once
// The "Restore Tavelo Backup" window: Cancel drops the picked file; Restore runs
// the backup restore once (buttons disabled, progress shown), replaces and
// saves the favorites and closes on success, shows and logs the error on
// failure (Restore then stays off until another file is picked). Closing the
// window otherwise keeps the picked bytes: the next pick replaces them. Main thread.

#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/favorites/BackupService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

class FavoritesViewModel;

// Holds the picked backup until the restore window takes or drops it.
class RestoreCoordinator {
public:
    static RestoreCoordinator& shared();
    std::optional<std::vector<std::uint8_t>> pendingData;
};

class RestoreConfirmModel : public std::enable_shared_from_this<RestoreConfirmModel> {
public:
    using Restore = std::function<rt::Async<BackupService::RestoreResult>(BackupService::Bytes)>;

    struct Dependencies {
        std::shared_ptr<FavoritesViewModel> favorites;
        RestoreCoordinator* coordinator = nullptr;  // the shared one when none
        Restore restore;                            // BackupService::restore with a fresh catalog search when none
        std::function<void()> dismiss;              // closes the window
        // After a restore that succeeded (its settings written): what the
        // settings stand for outside the program follows them.
        std::function<void()> restored;
    };

    static std::shared_ptr<RestoreConfirmModel> create(Dependencies dependencies);

    bool isRunning() const { return running_; }
    bool buttonsEnabled() const { return !running_; }
    // Not again for a file that failed: only a new pick can be restored.
    bool restoreEnabled() const { return !running_ && !errorText_; }
    const std::optional<std::string>& errorText() const { return errorText_; }

    // Esc.
    void cancel();
    // Return; ignored while a restore runs.
    void restore();
    // Another file was picked while the window was open: an earlier failure no longer applies.
    void picked();

    rt::Signal<> changed;

private:
    explicit RestoreConfirmModel(Dependencies dependencies);
    static rt::Task run(std::weak_ptr<RestoreConfirmModel> weak, Restore restore,
                        std::shared_ptr<FavoritesViewModel> favorites, RestoreCoordinator* coordinator,
                        std::function<void()> restored, BackupService::Bytes bytes);
    RestoreCoordinator& coordinator() const;
    void finish(const BackupService::RestoreResult& result);

    Dependencies deps_;
    bool running_ = false;
    std::optional<std::string> errorText_;
    rt::Task task_;
};

}  // namespace tavelo
