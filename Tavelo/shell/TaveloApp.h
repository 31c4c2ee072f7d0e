#pragma once

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {

namespace recognition {
class RecognitionService;
}  // namespace recognition
namespace dbus {
class Bus;
}  // namespace dbus

class AudioPlayerServiceProtocol;
class AudioRecognizerStream;
class AudioRecognizerTap;
class CatalogUpdater;
class DesktopIntegration;
class DesktopNowPlaying;
class FavoritesViewModel;
class PlayerViewModel;
class SongHistoryContainer;
class SongHistoryJournal;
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
    // Another instance was started without links: as a tray click (toggles the
    // panel at the tray; shows the plain window).
    void activate();
    // The desktop's search asks for the application: the panel shows and is
    // never hidden by it.
    void showPanel();
    struct PanelPresenter {
        std::function<void()> reopen;  // as a tray click
        std::function<void()> show;    // shown, whether or not it was
    };
    void setPanelPresenter(PanelPresenter presenter) { panel_ = std::move(presenter); }
    // Launching finished: registers with the push service; the outcome is only
    // written to stderr.
    void registerForRemoteNotifications();
    // The settings menu's engine choice: stored, then the player moves to that
    // engine (playing on when it played).
    void setAudioEngine(bool custom);
    // A launcher action run through the desktop (org.freedesktop.Application).
    void activateAction(const std::string& name);
    // What the panel's root asks for each time it opens or changes tab.
    void panelDidOpen();
    void scheduleCatalogCheck();
    // The session bus connection the desktop's objects go on; before start().
    void attachBus(std::shared_ptr<dbus::Bus> bus, std::string objectPath);
    // Asks the user for a value an intent is missing (a dialog on a display);
    // without it such an intent answers with an error. Before start().
    using ValueRequester = std::function<std::function<void()>(
        const std::string& prompt, const std::vector<std::pair<std::string, std::string>>& choices,
        std::function<void(std::optional<std::string>)> answer)>;  // returns what closes the question
    void setValueRequester(ValueRequester requester) { valueRequester_ = std::move(requester); }
    void noteSingleInstanceUnavailable(const std::string& reason);
    // The song-history store (after start()), for the History tab.
    const std::shared_ptr<SongHistoryContainer>& historyContainer() const { return history_; }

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
    std::unique_ptr<SongHistoryJournal> historyJournal_;  // the history's copy in the cloud folder
    std::shared_ptr<AudioPlayerServiceProtocol> engine_;
    std::shared_ptr<AudioPlayerServiceProtocol> customEngine_;  // made once, reused by engine switches
    std::unique_ptr<DesktopNowPlaying> desktopNowPlaying_;
    rt::Connection volumeFollower_;  // the player volume setting, for the media controls
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the main queue
    std::shared_ptr<FavoritesViewModel> favorites_;
    std::shared_ptr<PlayerViewModel> player_;
    std::shared_ptr<CatalogUpdater> catalogUpdater_;
    rt::Cancellable resume_;
    PanelPresenter panel_;

    std::unique_ptr<DesktopIntegration> integration_;
    std::shared_ptr<dbus::Bus> bus_;
    std::string busObjectPath_;
    ValueRequester valueRequester_;
    std::shared_ptr<recognition::RecognitionService> recognitionService_;
    std::shared_ptr<AudioRecognizerStream> recognizerStream_;
    std::shared_ptr<AudioRecognizerTap> recognizerTap_;
};

}  // namespace tavelo
