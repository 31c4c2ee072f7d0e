// Station::normalizedCatalogStreams: reconciles the several records of which
// stream is chosen (flags, a separate selected URL, the station's own URL,
// primary marks) into one set of isSelected flags, preferring a choice that plays.
// Only isSelected changes; order, duplicates and every other field stay.

#include "Tavelo/model/Station.h"
#include "Tavelo/model/StringHelpers.h"

#include <algorithm>

namespace tavelo {

namespace {

std::optional<std::string> urlOf(const FavoriteStationStream& s) { return trimmedNonEmpty(s.effectiveURL()); }

bool someUsableStreamMatches(const std::vector<FavoriteStationStream>& streams, const std::string& url) {
    return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.isUsable() && s.matchesURL(url); });
}

}  // namespace

std::optional<std::vector<FavoriteStationStream>> Station::normalizedCatalogStreams(
    const std::optional<std::vector<FavoriteStationStream>>& input, const std::optional<std::string>& selectedURL,
    const std::optional<std::string>& stationURL) {
    if (!input || input->empty()) return std::nullopt;
    std::vector<FavoriteStationStream> streams = *input;

    auto preferred = streams;
    sortStreams(preferred);

    // The selection candidate. Only the first flagged stream is looked at.
    std::optional<std::string> selection;
    auto firstFlagged = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.isSelected; });
    if (firstFlagged != streams.end()) selection = urlOf(*firstFlagged);
    if (!selection) selection = trimmedNonEmpty(selectedURL);
    if (!selection && stationURL) {
        auto matching = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.matchesURL(*stationURL); });
        if (matching != streams.end()) selection = urlOf(*matching);
    }

    // The primary candidate: the first primary stream, else the first in preference order.
    std::optional<std::string> primary;
    auto firstPrimary = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.isPrimary; });
    if (firstPrimary != streams.end()) primary = urlOf(*firstPrimary);
    if (!primary) primary = urlOf(preferred.front());

    std::optional<std::string> chosen;
    if (selection && someUsableStreamMatches(streams, *selection)) {
        chosen = selection;
    } else if (primary && someUsableStreamMatches(streams, *primary)) {
        chosen = primary;
    } else {
        auto firstUsable = std::find_if(preferred.begin(), preferred.end(), [](const auto& s) { return s.isUsable(); });
        if (firstUsable != preferred.end()) chosen = urlOf(*firstUsable);
    }

    for (auto& s : streams) s.isSelected = chosen && s.matchesURL(*chosen);
    return streams;
}

}  // namespace tavelo
