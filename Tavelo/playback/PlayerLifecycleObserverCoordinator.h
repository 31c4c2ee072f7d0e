#pragma once

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/Station.h"

#include "Platform/runtime/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// Turns application activation and the notifications of the cold playback
// path, the sleep timer and the catalog into player calls, each on a later
// turn of the main queue. Main thread.
class PlayerLifecycleObserverCoordinator : public std::enable_shared_from_this<PlayerLifecycleObserverCoordinator> {
public:
    struct Operations {
        std::function<std::optional<std::string>()> resumeSettingProvider;
        std::function<std::vector<Station>()> favoritesProvider;
        std::function<void()> syncPlaybackState;
        std::function<void()> refreshLookup;
        std::function<void()> resumePlayback;
        std::function<void()> pruneHistoryIfStale;
        std::function<void(const Station&)> selectFavoriteStation;
        std::function<void()> stopPlaybackFromShortcut;
        std::function<void(std::optional<std::int64_t>)> setSleepTimerFromShortcut;
        std::function<void()> cancelSleepTimerFromShortcut;
        std::function<void(const std::vector<Station>&)> updateCatalogSnapshot;
        std::function<void(const std::string&)> logInfo;
    };

    static std::shared_ptr<PlayerLifecycleObserverCoordinator> create(rt::NotificationCenter& center,
                                                                      Operations operations);

    // Registers the observers, once per coordinator.
    void start();
    std::size_t observerCount() const { return observers_.size(); }

private:
    PlayerLifecycleObserverCoordinator(rt::NotificationCenter& center, Operations operations)
        : center_(center), ops_(std::move(operations)) {}
    void observe(const char* name, std::function<void(PlayerLifecycleObserverCoordinator&, const rt::Notification&)> action);
    void mirrorShortcutPlayback(const std::optional<std::string>& id);

    std::vector<rt::ObserverToken> observers_;
    rt::NotificationCenter& center_;
    Operations ops_;
};

}  // namespace tavelo
