/*
 * Builds the station choices of the configurable widget from the snapshot file and tells which
 * station is pinned. "Last played" always comes first and is the only choice when the snapshot
 * can't be read.
 */
#include "Tavelo/integration/widget/WidgetIntents.h"

#include <algorithm>

namespace tavelo {

WidgetStationChoice lastPlayedChoice() { return {kLastPlayedChoiceID, "Last played"}; }

std::optional<std::string> TaveloWidgetConfigurationIntent::pinnedID() const {
    if (!station || station->id == kLastPlayedChoiceID) return std::nullopt;
    return station->id;
}

std::vector<WidgetStationChoice> WidgetStationChoiceQuery::suggestedEntities() const {
    std::vector<WidgetStationChoice> choices{lastPlayedChoice()};
    const auto path = homeWidgetSnapshotURL(container_);
    if (!path) return choices;
    const auto snapshot = readHomeWidgetSnapshot(*path);
    if (!snapshot) return choices;
    // A present but empty allStations still wins over stations.
    for (const auto& s : snapshot->allStations ? *snapshot->allStations : snapshot->stations)
        choices.push_back({s.id, s.name});
    return choices;
}

std::vector<WidgetStationChoice> WidgetStationChoiceQuery::entities(const std::vector<std::string>& ids) const {
    std::vector<WidgetStationChoice> out;
    // Walking the suggestions drops unknown ids and ignores repeats in ids.
    for (auto& choice : suggestedEntities())
        if (std::find(ids.begin(), ids.end(), choice.id) != ids.end()) out.push_back(std::move(choice));
    return out;
}

}  // namespace tavelo
