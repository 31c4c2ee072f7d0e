/*
 * Turns application and shortcut notifications into calls on the callbacks in ops_. All handlers
 * but the station-list one go through observe, which copies the notification on arrival and runs
 * its action on a later main-queue turn. They reach the coordinator through weak_from_this, so a
 * shared_ptr has to own it before start is called, and a handler that runs after its destruction
 * does nothing.
 */
#include "Tavelo/playback/PlayerLifecycleObserverCoordinator.h"

#include "Tavelo/model/Notifications.h"

#include "Platform/runtime/MainQueue.h"

namespace tavelo {

std::shared_ptr<PlayerLifecycleObserverCoordinator> PlayerLifecycleObserverCoordinator::create(
    rt::NotificationCenter& center, Operations operations) {
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<PlayerLifecycleObserverCoordinator>(
        new PlayerLifecycleObserverCoordinator(center, std::move(operations)));
}

void PlayerLifecycleObserverCoordinator::observe(
    const char* name, std::function<void(PlayerLifecycleObserverCoordinator&, const rt::Notification&)> action) {
    std::weak_ptr<PlayerLifecycleObserverCoordinator> weak = weak_from_this();
    observers_.push_back(center_.addObserver(name, [weak, action](const rt::Notification& n) {
        // The values are read now; the action runs on a later turn.
        rt::mainQueue().post([weak, action, n] {
            if (auto self = weak.lock()) action(*self, n);
        });
    }));
}

void PlayerLifecycleObserverCoordinator::start() {
    // The token list doubles as the started flag: registering twice would make one notification
    // act twice.
    if (!observers_.empty()) return;
    observe(notification::applicationWillBecomeActive, [](auto& self, const rt::Notification&) {
        self.ops_.syncPlaybackState();
        self.ops_.refreshLookup();
    });
    observe(notification::applicationWillResignActive,
            [](auto& self, const rt::Notification&) { self.ops_.pruneHistoryIfStale(); });
    observe(notification::playStationFromShortcut, [](auto& self, const rt::Notification& n) {
        self.mirrorShortcutPlayback(notificationStationID(n));
    });
    observe(notification::stopPlaybackFromShortcut,
            [](auto& self, const rt::Notification&) { self.ops_.stopPlaybackFromShortcut(); });
    observe(notification::setSleepTimerFromShortcut, [](auto& self, const rt::Notification& n) {
        self.ops_.setSleepTimerFromShortcut(notificationMinutes(n));
    });
    observe(notification::cancelSleepTimerFromShortcut,
            [](auto& self, const rt::Notification&) { self.ops_.cancelSleepTimerFromShortcut(); });
    // Without a station list nothing is scheduled.
    std::weak_ptr<PlayerLifecycleObserverCoordinator> weak = weak_from_this();
    // This one bypasses observe because the list is taken out before posting: only the stations
    // travel to the later turn, not the whole notification.
    observers_.push_back(center_.addObserver(notification::catalogStationsDidChange, [weak](const rt::Notification& n) {
        auto stations = notificationStations(n);
        if (!stations) return;
        rt::mainQueue().post([weak, stations = std::move(*stations)] {
            if (auto self = weak.lock()) self->ops_.updateCatalogSnapshot(stations);
        });
    }));
}

void PlayerLifecycleObserverCoordinator::mirrorShortcutPlayback(const std::optional<std::string>& id) {
    if (!id) return;
    // The loop walks its own copy, so a selection that changes the favorites cannot disturb it.
    const auto favorites = ops_.favoritesProvider();
    for (const auto& station : favorites) {
        // The texts must match exactly, letter case included. The first match is selected and ends
        // the search; an identifier outside the favorites selects and logs nothing.
        if (station.id.uuidString() != *id) continue;
        ops_.logInfo("Player view model mirrored shortcut playback with favorites context station=" + station.name +
                     " id=" + *id);
        ops_.selectFavoriteStation(station);
        return;
    }
}

}  // namespace tavelo
