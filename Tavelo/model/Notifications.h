#pragma once

#include "Tavelo/model/SongHistoryEntryID.h"
#include "Tavelo/model/Station.h"

#include "Platform/runtime/NotificationCenter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// The names the subsystems broadcast changes under. Unless a poster below says
// otherwise, each is posted with no user info.
namespace notification {
inline constexpr const char* favoritesUpdated = "favoritesUpdated";
inline constexpr const char* recentStationsDidChange = "recentStationsDidChange";
inline constexpr const char* songHistoryUpdated = "songHistoryUpdated";  // entryID when known
inline constexpr const char* songHistoryPruned = "songHistoryPruned";
inline constexpr const char* historyRefreshRequested = "historyRefreshRequested";
inline constexpr const char* lastChosenCountryDidChange = "lastChosenCountryDidChange";
inline constexpr const char* catalogStationsDidChange = "catalogStationsDidChange";  // stations
inline constexpr const char* playStationFromShortcut = "playStationFromShortcut";    // stationID
inline constexpr const char* stopPlaybackFromShortcut = "stopPlaybackFromShortcut";
inline constexpr const char* setSleepTimerFromShortcut = "setSleepTimerFromShortcut";  // minutes
inline constexpr const char* cancelSleepTimerFromShortcut = "cancelSleepTimerFromShortcut";
inline constexpr const char* currentStationDidChange = "currentStationDidChange";
inline constexpr const char* nowPlayingMetadataDidChange = "nowPlayingMetadataDidChange";
inline constexpr const char* playbackStateDidChange = "playbackStateDidChange";
inline constexpr const char* recognitionStateDidChange = "recognitionStateDidChange";
// Posted by the shell: the application comes forward (another start of it),
// resigns being active, and is about to quit.
inline constexpr const char* applicationWillBecomeActive = "applicationWillBecomeActive";
inline constexpr const char* applicationDidBecomeActive = "applicationDidBecomeActive";
inline constexpr const char* applicationWillResignActive = "applicationWillResignActive";
inline constexpr const char* applicationWillTerminate = "applicationWillTerminate";
}  // namespace notification

// User-info keys and the types their values have.
namespace userInfoKey {
inline constexpr const char* entryID = "entryID";      // SongHistoryEntryID
inline constexpr const char* stations = "stations";    // std::vector<Station>
inline constexpr const char* stationID = "stationID";  // std::string
inline constexpr const char* minutes = "minutes";      // std::int64_t
}  // namespace userInfoKey

// Posters. Each posts on the given centre (the shared one by default).
// "songHistoryUpdated" with {entryID} when the identifier is known, else with no user info.
void postSongHistoryUpdated(std::optional<SongHistoryEntryID> entryID,
                            rt::NotificationCenter& center = rt::NotificationCenter::shared());
void postCatalogStationsDidChange(std::vector<Station> stations,
                                  rt::NotificationCenter& center = rt::NotificationCenter::shared());
void postPlayStationFromShortcut(std::string stationID,
                                 rt::NotificationCenter& center = rt::NotificationCenter::shared());
void postSetSleepTimerFromShortcut(std::int64_t minutes,
                                   rt::NotificationCenter& center = rt::NotificationCenter::shared());

// Readers: nothing when the notification has no user info, lacks the key, or
// holds a value of another type under it.
std::optional<SongHistoryEntryID> notificationEntryID(const rt::Notification& notification);
std::optional<std::vector<Station>> notificationStations(const rt::Notification& notification);
std::optional<std::string> notificationStationID(const rt::Notification& notification);
std::optional<std::int64_t> notificationMinutes(const rt::Notification& notification);

}  // namespace tavelo
