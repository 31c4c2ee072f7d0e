#pragma once

#include "Tavelo/model/CatalogStationStream.h"
#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/playback/FavoritesListProviding.h"

#include "Platform/runtime/Task.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// Stateless rules for rebuilding a station's stream list from the catalog,
// the editor and probes, and for what the player does when a favorite changed.
// Main thread.
class FavoritesStationChangeCoordinator {
public:
    FavoritesStationChangeCoordinator() = delete;

    using Decision = FavoritesStationChangeDecision;

    static Decision decide(const std::optional<Station>& current, const std::vector<Station>& favorites,
                           bool isPlaying);

    // Catalog order (rank, then effective URL in localized standard order),
    // without streams lacking a URL and without repeats of a URL.
    static std::vector<CatalogStationStream> normalizeStreams(const std::vector<CatalogStationStream>& streams);

    // The base streams followed by the incoming streams that share no URL with
    // them, ranked after the base, with the selection recomputed. Absent when empty.
    static std::optional<std::vector<FavoriteStationStream>> mergeStreams(
        const std::vector<FavoriteStationStream>& base, const std::vector<FavoriteStationStream>& incoming,
        const std::optional<std::string>& wantedURL);

    // Rewrites the station's streams and streamURL from the catalog's streams,
    // keeping the user's own streams and selection. An empty catalog list changes nothing.
    static void applyCatalogStreams(Station& station, const std::vector<CatalogStationStream>& catalogStreams);

    // The station's stream list after the editor saved these user URLs.
    static std::optional<std::vector<FavoriteStationStream>> applyUserStreamURLs(const std::vector<std::string>& urls,
                                                                                const Station& station);

    using StreamLookup = std::function<rt::Async<std::vector<CatalogStationStream>>(Uuid)>;
    using StationLookup = std::function<rt::Async<std::optional<Station>>(Uuid)>;

    // Each station refreshed against the catalog, one at a time, in order.
    static rt::Async<std::vector<Station>> refreshCatalogStations(std::vector<Station> stations,
                                                                  StreamLookup streamLookup,
                                                                  StationLookup stationLookup);

    // Whether the URL, trimmed and not empty, equals one of the stream's URLs.
    static bool matches(const std::string& url, const FavoriteStationStream& stream);
};

}  // namespace tavelo
