// The operations that query and change the favorites list. Every change ends
// in one "favoritesUpdated" and one save.

#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/StringHelpers.h"

#include <algorithm>

namespace tavelo {

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it. The
// view model is held weakly across the await, so a slow catalog answer does not keep it alive, and
// an answer that arrives after it is gone is dropped.
rt::Task fetchCatalogStreams(std::weak_ptr<FavoritesViewModel> weak,
                             std::shared_ptr<StationSearchServiceProtocol> search, Uuid id) {
    if (!search) co_return;
    const std::vector<CatalogStationStream> streams = co_await search->catalogStreams(id);
    if (streams.empty()) co_return;
    if (auto self = weak.lock()) self->applyCatalogStreams(streams, id);
}

// The selection to keep: the favorite's selected stream, else what it plays.
std::string selectionText(const Station& station) {
    if (const auto selected = station.selectedStream()) return selected->effectiveURL();
    return station.effectiveStreamURL();
}

}  // namespace

// The iterator holds only until the list next changes. Callers test it against end() and turn it
// into a position before they call mutate.
std::vector<Station>::iterator FavoritesViewModel::find(const Uuid& id) {
    return std::find_if(favorites_.begin(), favorites_.end(), [&](const Station& s) { return s.id == id; });
}

// The order is fixed: the list changes first, observers are told next, and the save comes last,
// encoding the list as it then stands. Nothing here checks whether the change had an effect, so a
// caller that wants to avoid a needless notification and save has to compare before calling.
void FavoritesViewModel::mutate(const std::function<void(std::vector<Station>&)>& change) {
    change(favorites_);
    notifyChanged("favorites");
    center_.post(notification::favoritesUpdated);
    saveFavorites();
}

bool FavoritesViewModel::isFavorite(const Uuid& id) const {
    return std::any_of(favorites_.begin(), favorites_.end(), [&](const Station& s) { return s.id == id; });
}

void FavoritesViewModel::toggleFavorite(const Station& station, bool atTop) {
    if (isFavorite(station.id)) {
        mutate([&](auto& list) { std::erase_if(list, [&](const Station& s) { return s.id == station.id; }); });
        return;
    }
    mutate([&](auto& list) { list.insert(atTop ? list.begin() : list.end(), station); });
    // The new favorite is already in the list and saved by now. Catalog streams come in later
    // through applyCatalogStreams, as a second change if they alter the station.
    refreshCatalogStreams(station);
}

void FavoritesViewModel::addFavorite(const Station& station, bool atTop) {
    if (isFavorite(station.id)) return;
    mutate([&](auto& list) { list.insert(atTop ? list.begin() : list.end(), station); });
    refreshCatalogStreams(station);
}

// Notifies and saves even when the set is empty or no position is in range. For positions {1, 3}
// in A, B, C, D, the loop erases D, then B, and leaves A, C.
void FavoritesViewModel::removeFavorites(const std::set<std::size_t>& positions) {
    mutate([&](auto& list) {
        // From the back, so earlier positions stay valid; positions past the end are ignored.
        for (auto it = positions.rbegin(); it != positions.rend(); ++it)
            if (*it < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    });
}

// Swaps two entries and does not shift those between them: index 0 with offset 2 turns A, B, C
// into C, B, A. An offset of 0 passes the range check and still notifies and saves.
void FavoritesViewModel::moveFavorite(std::size_t index, int offset) {
    // Signed arithmetic lets index 0 with offset -1 give -1, which the next check rejects; in
    // std::size_t it would wrap to a huge number.
    const auto target = static_cast<long long>(index) + offset;
    if (index >= favorites_.size() || target < 0 || target >= static_cast<long long>(favorites_.size())) return;
    mutate([&](auto& list) { std::swap(list[index], list[static_cast<std::size_t>(target)]); });
}

// Swaps in the whole station under the same identifier and keeps its position. An unknown
// identifier is ignored, not added, and an identical station is still saved.
void FavoritesViewModel::replaceFavorite(const Station& station) {
    const auto it = find(station.id);
    if (it == favorites_.end()) return;
    const auto position = static_cast<std::size_t>(it - favorites_.begin());
    mutate([&](auto& list) { list[position] = station; });
}

void FavoritesViewModel::selectStream(const FavoriteStationStream& stream, const Uuid& stationID) {
    const auto it = find(stationID);
    if (it == favorites_.end()) return;
    // The stream is selected on a copy, so when the station refuses the stream the list stays
    // untouched and nothing is notified or saved.
    Station copy = *it;
    if (!copy.selectStream(stream)) return;
    const auto position = static_cast<std::size_t>(it - favorites_.begin());
    mutate([&](auto& list) { list[position] = std::move(copy); });
}

void FavoritesViewModel::refreshCatalogStreams(const Station& station) {
    // Only an explicit true passes, so a station whose catalog flag is absent is treated like a
    // station from outside the catalog.
    if (station.fromCatalog != true) return;
    fetchCatalogStreams(weak_from_this(), catalogSearch_, station.id);
}

// Runs after an await, so the favorite is looked up again: it may have moved or been removed since
// the request began. The coordinator rewrites a copy, and the comparison with the stored station
// avoids a save when the catalog brought nothing new.
void FavoritesViewModel::applyCatalogStreams(const std::vector<CatalogStationStream>& streams, const Uuid& stationID) {
    const auto it = find(stationID);
    if (it == favorites_.end()) return;
    Station copy = *it;
    FavoritesStationChangeCoordinator::applyCatalogStreams(copy, streams);
    if (copy == *it) return;
    const auto position = static_cast<std::size_t>(it - favorites_.begin());
    mutate([&](auto& list) { list[position] = std::move(copy); });
}

// The manual flag decides where the results end up: true leads to applyManualProbeResults, which
// handles stations outside the catalog, and false to applyUserProbeResults, which handles the
// user's own streams on catalog stations.
void FavoritesViewModel::probeManualStreams(const Uuid& stationID, const std::vector<std::string>& urls,
                                            const std::optional<std::string>& preferredURL) {
    probeStreams(stationID, urls, preferredURL, true);
}

void FavoritesViewModel::probeUserStreams(const Uuid& stationID, const std::vector<std::string>& urls,
                                          const std::optional<std::string>& preferredURL) {
    probeStreams(stationID, urls, preferredURL, false);
}

// Entry i of the results belongs to entry i of the URLs, and that index also becomes the rank. A
// missing result differs from one that could not run: the stream gets checkedAt but no probe
// values, while a probe that could not run leaves checkedAt unset as well.
std::vector<FavoriteStationStream> FavoritesViewModel::buildProbedStreams(
    const std::vector<std::string>& urls, const std::vector<std::optional<ManualStreamProbeResult>>& results,
    const std::optional<std::string>& selectedURL, bool manual, const std::string& checkedAt) {
    std::vector<FavoriteStationStream> streams;
    streams.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        FavoriteStationStream s;
        s.streamURL = urls[i];
        s.streamRank = static_cast<std::int64_t>(i);
        s.isPrimary = manual && i == 0;
        // This is an exact text comparison, so the selected URL must be in the same cleaned form
        // as the list.
        s.isSelected = selectedURL && *selectedURL == urls[i];
        s.source = manual ? "manual" : "user";
        // A probe that could not run leaves the stream unchecked.
        if (i < results.size() && results[i] && results[i]->couldNotRun) {
            streams.push_back(std::move(s));
            continue;
        }
        if (i < results.size() && results[i]) {
            const auto& r = *results[i];
            s.codec = r.codec;
            s.bitrate = r.bitrate;
            s.playable = r.playable;
            s.playableStreamURL = r.playableStreamURL;
            s.responseMS = r.responseMS;
            s.failureReason = r.failureReason;
            // A confidence is set only together with the value it rates.
            if (s.codec) s.codecConfidence = 0.7;
            if (s.bitrate) s.bitrateConfidence = 0.7;
        }
        s.checkedAt = checkedAt;
        streams.push_back(std::move(s));
    }
    return streams;
}

// Gives the URLs in sorted stream order, or the station's single URL in cleaned form when it has
// no stream list. applyManualProbeResults compares this with the probed list element by element,
// so the order matters as much as the content.
std::vector<std::string> FavoritesViewModel::streamURLList(const Station& station) {
    if (station.catalogStreams && !station.catalogStreams->empty()) {
        auto streams = *station.catalogStreams;
        Station::sortStreams(streams);
        std::vector<std::string> out;
        for (const auto& s : streams) out.push_back(s.streamURL);
        return out;
    }
    return ManualStationStreamBuilder::normalizedURLs({station.streamURL});
}

// Picks the selection in three steps: the current one if a usable stream answers to it, then a
// usable primary, then the first usable stream in sorted order. If the current selection and
// primary A failed its probe while B is usable, B becomes selected.
std::optional<std::vector<FavoriteStationStream>> FavoritesViewModel::prepareProbedStreams(
    std::vector<FavoriteStationStream> streams, const std::string& selection) {
    if (streams.empty()) return std::nullopt;
    Station::sortStreams(streams);
    std::optional<std::string> target;
    if (trimmedNonEmpty(selection) &&
        std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s.isUsable() && s.matchesURL(selection); }))
        target = trimmedString(selection);
    if (!target) {
        auto primary = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.isPrimary && s.isUsable(); });
        if (primary != streams.end()) target = trimmedString(primary->effectiveURL());
    }
    if (!target) {
        auto usable = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.isUsable(); });
        if (usable != streams.end()) target = trimmedString(usable->effectiveURL());
    }
    // Every flag is rewritten, which discards the provisional selection from buildProbedStreams.
    // When no stream is usable there is no target, and all flags end up false.
    for (auto& s : streams) s.isSelected = target && s.matchesURL(*target);
    return streams;
}

void FavoritesViewModel::applyManualProbeResults(const std::vector<FavoriteStationStream>& streams,
                                                 const Uuid& stationID, const std::vector<std::string>& probedURLs) {
    const auto it = find(stationID);
    // A station that joined the catalog while the probe ran is left alone, since its list now has
    // to be merged with the catalog's streams.
    if (it == favorites_.end() || it->fromCatalog == true) return;
    if (streamURLList(*it) != probedURLs) return;  // edited after the probe started
    const auto prepared = prepareProbedStreams(streams, selectionText(*it));
    if (!prepared) return;
    Station copy = *it;
    copy.catalogStreams = prepared;
    if (copy == *it) return;
    const auto position = static_cast<std::size_t>(it - favorites_.begin());
    mutate([&](auto& list) { list[position] = std::move(copy); });
}

void FavoritesViewModel::applyUserProbeResults(const std::vector<FavoriteStationStream>& streams,
                                               const Uuid& stationID, const std::vector<std::string>& probedURLs) {
    const auto it = find(stationID);
    if (it == favorites_.end() || it->fromCatalog != true) return;
    // mergeStreams renumbers user streams to follow the catalog's, for example 2 and 3 after 0 and
    // 1. Sorting by rank therefore restores the order in which they were listed, and any
    // difference from the probed list means the streams were edited meanwhile, so the results are
    // dropped.
    auto userStreams = it->userStreams();
    std::stable_sort(userStreams.begin(), userStreams.end(),
                     [](const auto& a, const auto& b) { return a.streamRank < b.streamRank; });
    std::vector<std::string> userURLs;
    for (const auto& s : userStreams) userURLs.push_back(s.streamURL);
    if (userURLs != probedURLs) return;
    Station copy = *it;
    // The probed streams replace the old user streams. Those sharing a URL with a catalog stream
    // are left out by the merge, and the current selection stays if a usable stream still answers
    // to it.
    copy.catalogStreams = FavoritesStationChangeCoordinator::mergeStreams(it->nonUserStreams(), streams, selectionText(*it));
    if (copy == *it) return;
    const auto position = static_cast<std::size_t>(it - favorites_.begin());
    mutate([&](auto& list) { list[position] = std::move(copy); });
}

}  // namespace tavelo
