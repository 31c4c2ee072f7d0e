/*
 * Pairs each poster that carries a payload with a reader for the same user-info key. A poster
 * wraps its argument under the key and posts it on the given centre; an observer passes the
 * received notification to the matching reader. The two sides must agree on the exact value type,
 * or the reader returns nothing.
 */
#include "Tavelo/model/Notifications.h"

namespace tavelo {

void postSongHistoryUpdated(std::optional<SongHistoryEntryID> entryID, rt::NotificationCenter& center) {
    rt::UserInfo info;
    // An unknown identifier leaves the key out, so notificationEntryID finds nothing.
    if (entryID) info[userInfoKey::entryID] = *entryID;
    center.post(notification::songHistoryUpdated, std::move(info));
}

void postCatalogStationsDidChange(std::vector<Station> stations, rt::NotificationCenter& center) {
    center.post(notification::catalogStationsDidChange, {{userInfoKey::stations, std::move(stations)}});
}

void postPlayStationFromShortcut(std::string stationID, rt::NotificationCenter& center) {
    center.post(notification::playStationFromShortcut, {{userInfoKey::stationID, std::move(stationID)}});
}

void postSetSleepTimerFromShortcut(std::int64_t minutes, rt::NotificationCenter& center) {
    // The parameter's type fixes what is stored: notificationMinutes asks for std::int64_t, so a
    // plain int here would not be found.
    center.post(notification::setSleepTimerFromShortcut, {{userInfoKey::minutes, minutes}});
}

std::optional<SongHistoryEntryID> notificationEntryID(const rt::Notification& notification) {
    return notification.value<SongHistoryEntryID>(userInfoKey::entryID);
}

std::optional<std::vector<Station>> notificationStations(const rt::Notification& notification) {
    return notification.value<std::vector<Station>>(userInfoKey::stations);
}

std::optional<std::string> notificationStationID(const rt::Notification& notification) {
    return notification.value<std::string>(userInfoKey::stationID);
}

std::optional<std::int64_t> notificationMinutes(const rt::Notification& notification) {
    return notification.value<std::int64_t>(userInfoKey::minutes);
}

}  // namespace tavelo
