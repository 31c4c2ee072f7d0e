/*
 * Reduces favorites to the id and name that searches and intents work with.
 */
#include "Tavelo/integration/StationEntity.h"

#include <algorithm>

namespace tavelo {

// The name is among the keywords, so one matching loop covers both.
std::vector<std::string> StationEntity::keywords() const { return {"radio", "station", "stream", name}; }

std::vector<StationEntity> StationEntityQuery::suggestedEntities(const std::vector<Station>& favorites) {
    std::vector<StationEntity> out;
    for (const auto& f : favorites) out.push_back({f.id.uuidString(), f.name});
    return out;
}

std::vector<StationEntity> StationEntityQuery::entities(const std::vector<Station>& favorites,
                                                        const std::vector<std::string>& ids) {
    std::vector<StationEntity> out;
    // Walking the favorites rather than ids means that a repeated id doesn't repeat its entity.
    for (auto& e : suggestedEntities(favorites))
        if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) out.push_back(std::move(e));
    return out;
}

}  // namespace tavelo
