#pragma once

#include "Tavelo/integration/StationEntity.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// The search index of the favorites that the desktop's search asks (GNOME
// Shell's search provider), and the playback of a chosen result.
class SpotlightIndexer {
public:
    static constexpr const char* domain = "favoriteStations";

    // Replaces the indexed set at once, so the last call always wins.
    void reindex(const std::vector<Station>& favorites);

    // Item ids ("favoriteStations/<ID>") of entities for which every term begins
    // a word of the name or a keyword, blind to case and accents.
    std::vector<std::string> search(const std::vector<std::string>& terms) const;
    // The ids among previous that still match.
    std::vector<std::string> subsearch(const std::vector<std::string>& previous,
                                       const std::vector<std::string>& terms) const;
    // The entity behind an item id, if indexed.
    std::optional<StationEntity> entity(const std::string& itemID) const;

    static std::string itemID(const StationEntity& entity);
    // The station id in an item identifier: its last piece between "/" and ":".
    static std::string stationIDFromItemID(const std::string& itemID);
    // Plays the chosen item's favorite as the desktop's continuation does.
    static PlaybackCommand continuationCommand(const std::string& itemID);

private:
    bool matches(const StationEntity& entity, const std::vector<std::string_view>& terms) const;

    mutable std::mutex mutex_;  // the search provider answers on the bus thread
    std::vector<StationEntity> entities_;
};

}  // namespace tavelo
