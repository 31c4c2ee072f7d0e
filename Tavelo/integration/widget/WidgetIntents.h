#pragma once
// The widget intents declared alike in the application and the widget plug-in:
// the small widget's configuration, its station choices, and the play intent
// behind the buttons.

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// A station choice of the configurable widget: a station id or "last-played".
struct WidgetStationChoice {
    std::string id;
    std::string name;
    friend bool operator==(const WidgetStationChoice&, const WidgetStationChoice&) = default;
};

inline constexpr const char* kLastPlayedChoiceID = "last-played";

// The choice that follows the station the application has: ("last-played", "Last played").
WidgetStationChoice lastPlayedChoice();

struct TaveloWidgetConfigurationIntent {
    static constexpr const char* title = "Tavelo Widget";
    static constexpr const char* stationParameterTitle = "Station";
    std::optional<WidgetStationChoice> station;

    // The pinned station id: none for no choice or "last-played".
    std::optional<std::string> pinnedID() const;
};

// The choices read from the snapshot file on every call.
class WidgetStationChoiceQuery {
public:
    explicit WidgetStationChoiceQuery(std::optional<std::filesystem::path> container)
        : container_(std::move(container)) {}

    // "Last played", then every station of `allStations` (else `stations`).
    std::vector<WidgetStationChoice> suggestedEntities() const;
    // The suggested choices whose id is among ids, in the suggested order.
    std::vector<WidgetStationChoice> entities(const std::vector<std::string>& ids) const;
    WidgetStationChoice defaultResult() const { return lastPlayedChoice(); }

private:
    std::optional<std::filesystem::path> container_;
};

struct WidgetPlayStationIntent {
    static constexpr const char* title = "Play Station";
    static constexpr bool openAppWhenRun = false;
    std::string stationID;
    explicit WidgetPlayStationIntent(std::string stationID) : stationID(std::move(stationID)) {}
    // The plug-in's own perform does nothing: the application runs the intent.
    void perform() const {}
};

}  // namespace tavelo
