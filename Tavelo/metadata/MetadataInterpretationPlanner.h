#pragma once

#include "Tavelo/metadata/MetadataInterpretation.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo {

// Turns one announcement (artist, title) and the station's name into the
// ordered readings the lookup tries. Pure functions.
class MetadataInterpretationPlanner {
public:
    static std::vector<MetadataInterpretation> plan(std::optional<std::string_view> artist,
                                                    std::optional<std::string_view> title,
                                                    std::optional<std::string_view> stationName,
                                                    std::optional<MetadataInterpretation::Kind> hint);

    // Folded, lower-cased, runs of anything but a-z and 0-9 made one space, trimmed.
    static std::string nameKey(std::string_view text);
    static std::set<std::string> nameTokens(std::string_view text);
    static bool artistMatchesStation(std::string_view artist, std::optional<std::string_view> stationName);
    static std::optional<std::pair<std::string, std::string>> splitArtistTitle(std::string_view text);
    static std::optional<std::string> remainderAfterStationName(std::string_view title, std::string_view stationName);

    static const std::array<std::string_view, 5> artistTitleSeparators;
};

}  // namespace tavelo
