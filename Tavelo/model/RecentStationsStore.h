#pragma once

#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/NotificationCenter.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavelo {

// The last stations the user played, newest first, one entry per station
// identifier, kept in the settings under "recentStations" (a JSON array of
// stations). Main thread only.
class RecentStationsStore {
public:
    static constexpr const char* key = "recentStations";
    static constexpr std::size_t limit = 20;

    // Reads the stored list; missing or undecodable data gives an empty list
    // (and is left alone until the next change overwrites it).
    RecentStationsStore(foundation::SettingsStore& settings, rt::NotificationCenter& center);

    // Over the standard settings and the shared notification centre.
    static RecentStationsStore& shared();

    const std::vector<Station>& stations() const { return stations_; }

    // Moves the station to the front (or adds it there), keeping at most `limit`
    // entries. Stations that cannot be played are not recorded. Saves and posts
    // "recentStationsDidChange" when the list changed.
    void record(const Station& station);
    // Drops every entry with the identifier; saves and posts when one went.
    void remove(const Uuid& id);
    // Writes the list to the settings.
    void save();

private:
    void commit(std::vector<Station> stations);

    foundation::SettingsStore& settings_;
    rt::NotificationCenter& center_;
    std::vector<Station> stations_;
};

}  // namespace tavelo
