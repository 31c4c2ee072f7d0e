/*
 * Rebuilds a station's stream list from catalog streams, user URLs and probe results, and works
 * out what playback must do after a favorite changed. The paths that combine streams meet in
 * mergeStreams, which puts the base first, ranks the rest after it and recomputes the selection.
 * Catalog streams are first ordered and stripped of repeats by normalizeStreams.
 * refreshCatalogStations runs this for a whole list, awaiting the lookups station by station. No
 * state is kept between calls, so results depend on the arguments and the lookups' answers.
 */
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"

#include "Tavelo/favorites/ManualStationStreamBuilder.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/text/LocalizedComparator.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavelo {

namespace {

// The trimmed, non-empty URLs a stream answers to.
std::vector<std::string> urlKeys(const FavoriteStationStream& s) {
    std::vector<std::string> keys;
    if (auto k = trimmedNonEmpty(s.streamURL)) keys.push_back(*k);
    if (auto k = trimmedNonEmpty(s.playableStreamURL)) keys.push_back(*k);
    return keys;
}


// An unknown playable state counts as not playable here, so an unchecked catalog stream cannot
// become the station's URL.
bool isPlayableWithURL(const CatalogStationStream& s) {
    return s.playable == true && trimmedNonEmpty(s.effectiveURL()).has_value();
}

}  // namespace

bool FavoritesStationChangeCoordinator::matches(const std::string& url, const FavoriteStationStream& stream) {
    return stream.matchesURL(url);
}

// Compares the playing station with the stored favorite of the same identifier. With nothing
// playing, a station that is not a favorite, or no difference, the default decision is returned.
FavoritesStationChangeCoordinator::Decision FavoritesStationChangeCoordinator::decide(
    const std::optional<Station>& current, const std::vector<Station>& favorites, bool isPlaying) {
    static const Decision kDefault{};
    if (!current) return kDefault;
    auto it = std::find_if(favorites.begin(), favorites.end(), [&](const Station& s) { return s.id == current->id; });
    if (it == favorites.end() || *it == *current) return kDefault;

    Decision d;
    d.updatedStation = *it;
    // Only a different effective URL restarts playback; a changed name or icon updates the station
    // while the sound goes on.
    d.restartPlayback = isPlaying && it->effectiveStreamURL() != current->effectiveStreamURL();
    const bool autoShazamChanged = it->autoShazam != current->autoShazam;
    // When the flag itself changed, a refresh is due whenever something is playing; otherwise it
    // follows a restart. Turning the flag off during playback with the same URL gives no restart,
    // but both refresh fields are true.
    d.refreshAutoShazam = autoShazamChanged ? isPlaying : d.restartPlayback;
    d.refreshNowPlayingAfterAutoShazamDisable = isPlaying && autoShazamChanged && it->autoShazam != true;
    return d;
}

std::vector<CatalogStationStream> FavoritesStationChangeCoordinator::normalizeStreams(
    const std::vector<CatalogStationStream>& streams) {
    std::vector<std::string> urls;
    urls.reserve(streams.size());
    for (const auto& s : streams) urls.push_back(s.effectiveURL());
    std::vector<std::size_t> order(streams.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indexes instead of streams, so each effective URL is fetched once and not on every
    // comparison, and no stream is moved.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (streams[a].streamRank != streams[b].streamRank) return streams[a].streamRank < streams[b].streamRank;
        return text::localizedStandardCompare(urls[a], urls[b]) < 0;
    });

    std::vector<CatalogStationStream> out;
    std::set<std::string> seen;
    for (std::size_t i : order) {
        std::string key = trimmedString(urls[i]);
        if (key.empty()) key = trimmedString(streams[i].streamURL);
        // Because this walks the sorted order, the stream that survives a repeated URL is the one
        // with the lowest rank.
        if (key.empty() || !seen.insert(key).second) continue;
        out.push_back(streams[i]);
    }
    return out;
}

std::optional<std::vector<FavoriteStationStream>> FavoritesStationChangeCoordinator::mergeStreams(
    const std::vector<FavoriteStationStream>& base, const std::vector<FavoriteStationStream>& incoming,
    const std::optional<std::string>& wantedURL) {
    std::vector<FavoriteStationStream> merged = base;
    std::int64_t next = 0;
    if (!base.empty()) {
        // Takes the highest rank and not the last one, because the base need not be sorted. Base
        // ranks 0, 4, 1 make the incoming streams start at 5.
        next = std::max_element(base.begin(), base.end(), [](const auto& a, const auto& b) {
                   return a.streamRank < b.streamRank;
               })->streamRank + 1;
    }
    // Every URL the base answers to, so each incoming stream is checked at once.
    std::unordered_set<std::string> baseKeys;
    for (const auto& b : base)
        for (auto& k : urlKeys(b)) baseKeys.insert(std::move(k));
    for (const auto& s : incoming) {
        const auto keys = urlKeys(s);
        // One shared URL is enough to drop an incoming stream, whether it is the stream's own URL
        // or its playable one. Incoming streams are compared with the base, not with each other.
        const bool duplicate = std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return baseKeys.contains(k); });
        if (duplicate) continue;
        merged.push_back(s);
        // The counter moves only for streams that are kept, so a dropped duplicate leaves no gap
        // in the ranks.
        merged.back().streamRank = next++;
    }
    if (merged.empty()) return std::nullopt;

    std::optional<std::string> key;
    // The wanted URL counts only if a usable stream answers to it. Otherwise the choice falls to a
    // usable primary, then to the usable stream with the lowest rank.
    if (wantedURL && std::any_of(merged.begin(), merged.end(),
                                 [&](const auto& s) { return s.isUsable() && matches(*wantedURL, s); }))
        key = trimmedString(*wantedURL);
    if (!key) {
        auto primary = std::find_if(merged.begin(), merged.end(), [](const auto& s) { return s.isPrimary && s.isUsable(); });
        if (primary != merged.end()) key = trimmedString(primary->effectiveURL());
    }
    if (!key) {
        // The sort works on a copy, so the returned list keeps the base streams ahead of the
        // incoming ones.
        auto ranked = merged;
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.streamRank < b.streamRank; });
        auto usable = std::find_if(ranked.begin(), ranked.end(), [](const auto& s) { return s.isUsable(); });
        if (usable != ranked.end()) key = trimmedString(usable->effectiveURL());
    }
    for (auto& s : merged) s.isSelected = key && matches(*key, s);
    return merged;
}

void FavoritesStationChangeCoordinator::applyCatalogStreams(Station& station,
                                                            const std::vector<CatalogStationStream>& catalogStreams) {
    const auto normalized = normalizeStreams(catalogStreams);
    if (normalized.empty()) return;
    // Must be read before the stream list is replaced below, or the user's streams would be lost.
    const auto userStreams = station.userStreams();

    std::optional<std::string> pickURL;
    // pickURL is the catalog's own choice: a playable primary, else the first playable stream in
    // normalized order. It becomes streamURL and is also the last resort for the selection.
    auto pick = std::find_if(normalized.begin(), normalized.end(),
                             [](const auto& s) { return s.isPrimary && isPlayableWithURL(s); });
    if (pick == normalized.end())
        pick = std::find_if(normalized.begin(), normalized.end(), [](const auto& s) { return isPlayableWithURL(s); });
    if (pick != normalized.end()) pickURL = trimmedString(pick->effectiveURL());

    // The selection is searched in order: the stream marked as selected, a catalog stream matching
    // what the station plays, one matching its streamURL, then the catalog's choice.
    std::optional<std::string> wanted;
    if (station.catalogStreams) {
        const auto& streams = *station.catalogStreams;
        auto selected = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.isSelected; });
        if (selected != streams.end()) wanted = trimmedNonEmpty(selected->effectiveURL());
    }
    const auto playableMatching = [&](const std::string& url) -> std::optional<std::string> {
        for (const auto& s : normalized) {
            if (!isPlayableWithURL(s)) continue;
            // Returns the catalog stream's effective URL, not the one asked for, because the old
            // URL may match the stream's other address.
            if (s.toFavoriteStream(false).matchesURL(url)) return trimmedString(s.effectiveURL());
        }
        return std::nullopt;
    };
    if (!wanted) wanted = playableMatching(station.effectiveStreamURL());
    if (!wanted) wanted = playableMatching(station.streamURL);
    if (!wanted) wanted = pickURL;

    std::vector<FavoriteStationStream> base;
    base.reserve(normalized.size());
    for (const auto& s : normalized) base.push_back(s.toFavoriteStream(false));
    station.catalogStreams = mergeStreams(base, userStreams, wanted);
    // Written last because the selection above still reads the old value. It becomes empty when
    // the catalog has no playable stream.
    station.streamURL = pickURL.value_or(std::string());
}

std::optional<std::vector<FavoriteStationStream>> FavoritesStationChangeCoordinator::applyUserStreamURLs(
    const std::vector<std::string>& urls, const Station& station) {
    std::string currentURL;
    if (const auto selected = station.selectedStream())
        currentURL = selected->effectiveURL();
    else
        currentURL = station.effectiveStreamURL();

    // Streams whose URL is unchanged are reused whole, so they keep their probe results; a new or
    // edited URL starts as a bare, unchecked stream.
    const auto existing = station.userStreams();
    // The first existing stream of each URL.
    std::unordered_map<std::string_view, std::size_t> byURL;
    byURL.reserve(existing.size());
    for (std::size_t i = 0; i < existing.size(); ++i) byURL.emplace(existing[i].streamURL, i);
    std::vector<FavoriteStationStream> incoming;
    const auto cleaned = ManualStationStreamBuilder::normalizedURLs(urls);
    incoming.reserve(cleaned.size());
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        if (const auto found = byURL.find(cleaned[i]); found != byURL.end()) {
            incoming.push_back(existing[found->second]);
            continue;
        }
        FavoriteStationStream s;
        s.streamURL = cleaned[i];
        s.streamRank = static_cast<std::int64_t>(i);
        s.source = "user";
        incoming.push_back(std::move(s));
    }
    // The ranks set above are provisional, since the merge numbers user streams after the others.
    // Saving an empty list removes the user's streams, and the result is absent if no others
    // remain.
    return mergeStreams(station.nonUserStreams(), incoming, currentURL);
}

// Gives back one station for each one passed in, in the same order; refreshFavoritesFromCatalog
// relies on this when it pairs the two lists by index.
rt::Async<std::vector<Station>> FavoritesStationChangeCoordinator::refreshCatalogStations(
    std::vector<Station> stations, StreamLookup streamLookup, StationLookup stationLookup) {
    std::vector<Station> result;
    result.reserve(stations.size());
    for (auto& s : stations) {
        const auto userStreams = s.userStreams();
        std::optional<std::string> selectedURL;
        if (const auto selected = s.selectedStream()) selectedURL = trimmedNonEmpty(selected->effectiveURL());

        const std::optional<Station> catalogStation = co_await stationLookup(s.id);
        if (!catalogStation) {
            // A station that left the catalog stays a favorite but keeps only the user's streams,
            // ranked from 0. One that was not from the catalog passes through unchanged.
            if (s.fromCatalog == true) {
                s.fromCatalog = false;
                s.catalogStreams = userStreams.empty() ? std::nullopt : mergeStreams({}, userStreams, selectedURL);
            }
            result.push_back(std::move(s));
            continue;
        }
        s.name = catalogStation->name;
        s.favicon = catalogStation->favicon;
        s.fromCatalog = true;
        std::vector<CatalogStationStream> streams;
        if (streamLookup) {
            auto fetched = co_await streamLookup(s.id);
            streams = std::move(fetched);
        }
        if (!streams.empty()) {
            applyCatalogStreams(s, streams);
        } else {
            // The catalog knows the station but gave no streams, so its single URL takes over. If
            // the user has streams, that URL becomes a primary base stream ahead of them;
            // otherwise the list is cleared.
            s.streamURL = catalogStation->streamURL;
            if (userStreams.empty()) {
                s.catalogStreams = std::nullopt;
            } else {
                FavoriteStationStream only;
                only.streamURL = catalogStation->streamURL;
                only.isPrimary = true;
                s.catalogStreams = mergeStreams({only}, userStreams, selectedURL);
            }
        }
        result.push_back(std::move(s));
    }
    co_return result;
}

}  // namespace tavelo
