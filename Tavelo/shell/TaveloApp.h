#pragma once

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Tavelo/shell/PendingService.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavelo {

namespace system {
class WakeWatcher;
}

class AudioPlayerServiceProtocol;
class CloudPlaybackOwnershipCoordinator;
class CloudSettingsBridge;
class HandoffCoordinator;
class WidgetStateService;
class CatalogUpdater;
class DesktopNowPlaying;
class FavoritesViewModel;
class PlayerViewModel;
class SongHistoryContainer;
class StationSearchServiceProtocol;

// The application object: wires the services at start and tears them down at quit.
class TaveloApp {
public:
    TaveloApp();
    ~TaveloApp();
    void start();
    void shutdown();

    // Links handed to the application: from the command line or another instance.
    void openLinks(const std::vector<std::string>& links);
    // Another instance was started without links: shows the panel.
    void activate();
    void setPanelPresenter(std::function<void()> show) { showPanel_ = std::move(show); }
    // The settings menu's engine choice: stored, then the player moves to that
    // engine (playing on when it played).
    void setAudioEngine(bool custom);
    void noteSingleInstanceUnavailable(const std::string& reason);

    // Reached by the settings menu's engine switch and the link handling; weak
    // so nothing outlives the application object through them.
    static std::weak_ptr<FavoritesViewModel> sharedFavorites;
    static std::weak_ptr<PlayerViewModel> sharedPlayer;

    // A new catalog search with its own connection: each user of the catalog
    // (the favorites, each refresh, each backup restore) takes its own.
    static std::shared_ptr<StationSearchServiceProtocol> makeCatalogSearch();

private:
    std::shared_ptr<AudioPlayerServiceProtocol> makeEngine();

    std::shared_ptr<SongHistoryContainer> history_;
    std::shared_ptr<AudioPlayerServiceProtocol> engine_;
    std::shared_ptr<AudioPlayerServiceProtocol> customEngine_;  // made once, reused by engine switches
    std::unique_ptr<DesktopNowPlaying> desktopNowPlaying_;
    std::shared_ptr<FavoritesViewModel> favorites_;
    std::shared_ptr<PlayerViewModel> player_;
    std::shared_ptr<CatalogUpdater> catalogUpdater_;
    rt::Cancellable resume_;
    std::function<void()> showPanel_;

    std::shared_ptr<CloudSettingsBridge> cloudSettings_;
    std::shared_ptr<CloudPlaybackOwnershipCoordinator> ownership_;
    std::shared_ptr<HandoffCoordinator> handoff_;
    std::shared_ptr<WidgetStateService> widgetState_;
    rt::NotificationCenter workspace_;  // system wake
    std::unique_ptr<system::WakeWatcher> wakeWatcher_;

    // Services of this program that this desktop build does not have yet.
    PendingService recognition_{"Song recognition"};
    PendingService spotlight_{"Spotlight index"};
};

}  // namespace tavelo
