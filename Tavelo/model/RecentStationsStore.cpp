/*
 * Keeps a list of stations, latest first, loaded from settings once at construction. Changes go
 * through record or remove, which build a new list and hand it to commit only if something
 * differs; commit stores, saves and then notifies.
 */
#include "Tavelo/model/RecentStationsStore.h"

#include "Platform/runtime/MainQueue.h"

#include "Tavelo/model/Notifications.h"

#include <algorithm>

namespace tavelo {

RecentStationsStore::RecentStationsStore(foundation::SettingsStore& settings, rt::NotificationCenter& center)
    : settings_(settings), center_(center) {
    // Missing or undecodable data leaves the list empty; the stored value stays until the next
    // commit.
    if (auto data = settings_.data(key)) {
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        if (auto stations = Station::decodeList(text)) stations_ = std::move(*stations);
    }
}

RecentStationsStore& RecentStationsStore::shared() {
    static RecentStationsStore store(foundation::SettingsStore::standard(), rt::NotificationCenter::shared());
    return store;
}

void RecentStationsStore::record(const Station& station) {
    rt::assertOnMainQueue();
    if (station.effectiveStreamURL().empty()) return;
    std::vector<Station> updated;
    updated.reserve(std::min(stations_.size() + 1, limit));
    updated.push_back(station);
    // Skipping the same id moves a station instead of duplicating it: recording B into A, B, C
    // gives B, A, C. At the limit the oldest drop off.
    for (const auto& s : stations_) {
        if (updated.size() == limit) break;
        if (s.id != station.id) updated.push_back(s);
    }
    // Compares whole stations, so changed details of the first one still get saved.
    if (updated == stations_) return;
    commit(std::move(updated));
}

void RecentStationsStore::remove(const Uuid& id) {
    rt::assertOnMainQueue();
    std::vector<Station> updated = stations_;
    std::erase_if(updated, [&](const Station& s) { return s.id == id; });
    if (updated.size() == stations_.size()) return;
    commit(std::move(updated));
}

void RecentStationsStore::save() {
    const std::string encoded = Station::encodeList(stations_);
    settings_.set(key, foundation::Data(encoded.begin(), encoded.end()));
}

void RecentStationsStore::commit(std::vector<Station> stations) {
    // Assigned first because save encodes stations_, and observers are told last so they find the
    // new list.
    stations_ = std::move(stations);
    save();
    center_.post(notification::recentStationsDidChange);
}

}  // namespace tavelo
