#pragma once

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "Tavelo/model/Station.h"

#include "Platform/image/Image.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/NotificationCenter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavelo {

namespace foundation {
class SettingsStore;
}

// The one writer of the widget files: rebuilds the snapshot when playback, the
// current station or the favorites change (0.5 s debounce), writes it only
// when its bytes change, keeps a logo per station and asks the widgets to
// reload. Main thread only.
class WidgetStateService final : public std::enable_shared_from_this<WidgetStateService> {
public:
    enum class RefreshReason { playback, stations };

    struct Environment {
        foundation::SettingsStore* settings = nullptr;  // "currentStationID"
        std::function<std::optional<std::vector<Station>>()> storedFavorites;
        std::function<std::optional<std::string>()> nowPlayingStationName;
        std::function<bool()> isPlaybackActive;
        std::function<bool()> isAudioPlaying;
        // The image cache's lookup (memory, else disk; never downloads).
        std::function<std::optional<image::Image>(const std::string& url)> cachedImage;
        std::optional<std::filesystem::path> container;  // nothing: no files
        rt::NotificationCenter* center = nullptr;
        std::function<void()> reloadAllTimelines;
    };

    static std::shared_ptr<WidgetStateService> create(Environment environment);

    void start();
    void scheduleRefresh(RefreshReason reason);
    void writeSnapshot();
    // What start-up and the widget play intent use: a write now.
    void refreshNow();
    HomeWidgetSnapshot buildSnapshot();
    std::optional<std::string> ensureLogo(const std::optional<std::string>& logoURL, const std::string& stationID);
    std::optional<image::Bytes> renderLogoPNG(const std::string& logoURL);
    void removeStaleLogos(const HomeWidgetSnapshot& snapshot);
    void flushOnTerminate();

private:
    explicit WidgetStateService(Environment environment);

    Environment env_;
    log::Logger logger_{"sync"};
    std::vector<rt::ObserverToken> observers_;
    std::optional<std::string> lastSnapshotData_;
    std::set<RefreshReason> pendingReasons_;
    bool debouncing_ = false;
    std::set<std::string> ensuredLogoFiles_;
};

}  // namespace tavelo
