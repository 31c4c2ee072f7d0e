/*
 * Carries out the confirmed restore of a picked backup. The picked bytes wait in a
 * RestoreCoordinator's pendingData; cancel drops them, while restore copies them into the
 * coroutine run, which awaits the restore function, puts the stations into the favorites and hands
 * the result to finish. running_ and errorText_ together decide whether a restore may start, and
 * changed is emitted after they change.
 */
#include "Tavelo/favorites/RestoreConfirmModel.h"

#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/AppLogging.h"

namespace tavelo {

RestoreCoordinator& RestoreCoordinator::shared() {
    static RestoreCoordinator coordinator;
    return coordinator;
}

std::shared_ptr<RestoreConfirmModel> RestoreConfirmModel::create(Dependencies dependencies) {
    return std::shared_ptr<RestoreConfirmModel>(new RestoreConfirmModel(std::move(dependencies)));
}

RestoreConfirmModel::RestoreConfirmModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Looks the favorites up when called, so if they are gone by then the restore gets a null
    // search.
    if (!deps_.restore) {
        std::weak_ptr<FavoritesViewModel> weak = deps_.favorites;
        deps_.restore = [weak](BackupService::Bytes bytes) {
            auto favorites = weak.lock();
            // Each restore gets its own catalog search.
            return BackupService::restore(std::move(bytes), favorites ? favorites->catalogSearchForRefresh() : nullptr);
        };
    }
}

RestoreCoordinator& RestoreConfirmModel::coordinator() const {
    return deps_.coordinator ? *deps_.coordinator : RestoreCoordinator::shared();
}

void RestoreConfirmModel::cancel() {
    if (running_) return;
    coordinator().pendingData.reset();
    if (deps_.dismiss) deps_.dismiss();
}

void RestoreConfirmModel::picked() {
    if (!errorText_) return;
    errorText_.reset();
    changed.emit();
}

void RestoreConfirmModel::restore() {
    if (!restoreEnabled()) return;
    auto& pending = coordinator().pendingData;
    if (!pending) {
        // With nothing pending there is nothing to restore, so the window just closes.
        if (deps_.dismiss) deps_.dismiss();
        return;
    }
    running_ = true;
    errorText_.reset();
    changed.emit();
    task_ = run(weak_from_this(), deps_.restore, deps_.favorites, &coordinator(), deps_.restored, *pending);
}

// Static, so after the await it reaches the model only through weak, which may have expired; the
// coordinator is a raw pointer and must outlive the run.
rt::Task RestoreConfirmModel::run(std::weak_ptr<RestoreConfirmModel> weak, Restore restore,
                                  std::shared_ptr<FavoritesViewModel> favorites, RestoreCoordinator* coordinator,
                                  std::function<void()> restored, BackupService::Bytes bytes) {
    // Passes a copy, since the original bytes are compared with pendingData at the end.
    auto pending = restore(bytes);
    BackupService::RestoreResult result = co_await std::move(pending);
    if (result.ok()) {
        if (favorites) {
            favorites->setFavorites(result.stations);
            favorites->saveFavorites();
        }
        if (restored) restored();
    } else {
        backupLogger().error("Backup restore failed: " + result.error->description());
    }
    // A file picked while this ran stays pending.
    if (coordinator->pendingData == bytes) coordinator->pendingData.reset();
    if (auto self = weak.lock()) self->finish(result);
}

void RestoreConfirmModel::finish(const BackupService::RestoreResult& result) {
    running_ = false;
    if (result.ok()) {
        errorText_.reset();
        changed.emit();
        if (deps_.dismiss) deps_.dismiss();
        return;
    }
    errorText_ = result.error->description();
    changed.emit();
}

}  // namespace tavelo
