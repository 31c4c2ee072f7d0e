#pragma once

#include "Platform/runtime/MainQueue.h"
#include "Tavelo/shell/PendingService.h"

#include <memory>
#include <string>
#include <vector>

namespace tavelo {

namespace recognition {
class RecognitionService;
}  // namespace recognition

class AudioPlayerServiceProtocol;
class AudioRecognizerStream;
class AudioRecognizerTap;
class DesktopNowPlaying;
class FavoritesViewModel;
class PlayerViewModel;
class SongHistoryContainer;

// The application object: wires the services at start and tears them down at quit.
class TaveloApp {
public:
    TaveloApp();
    ~TaveloApp();
    void start();
    void shutdown();

    // Links handed to the application: from the command line or another instance.
    void openLinks(const std::vector<std::string>& links);
    // Another instance was started without links.
    void activate();
    void noteSingleInstanceUnavailable(const std::string& reason);

    // Reached by the settings menu's engine switch and the link handling; weak
    // so nothing outlives the application object through them.
    static std::weak_ptr<FavoritesViewModel> sharedFavorites;
    static std::weak_ptr<PlayerViewModel> sharedPlayer;

private:
    std::shared_ptr<AudioPlayerServiceProtocol> makeEngine();

    std::shared_ptr<SongHistoryContainer> history_;
    std::shared_ptr<AudioPlayerServiceProtocol> engine_;
    std::unique_ptr<DesktopNowPlaying> desktopNowPlaying_;
    std::shared_ptr<FavoritesViewModel> favorites_;
    std::shared_ptr<PlayerViewModel> player_;
    rt::Cancellable resume_;
    std::shared_ptr<recognition::RecognitionService> recognitionService_;
    std::shared_ptr<AudioRecognizerStream> recognizerStream_;
    std::shared_ptr<AudioRecognizerTap> recognizerTap_;

    // Services of this program that this desktop build does not have yet.
    PendingService cloudSettings_{"iCloud settings bridge"};
    PendingService songHistory_{"Song history"};
    PendingService handoff_{"Handoff"};
    PendingService ownership_{"Playback ownership"};
    PendingService widgetState_{"Widget state"};
    PendingService catalog_{"Radio catalog"};
    PendingService spotlight_{"Spotlight index"};
};

}  // namespace tavelo
