/*
 * Finds a station by identifier and returns the entry beside it, or nothing for an empty list; a
 * list of one yields that same station.
 */
#include "Tavelo/playback/PlaybackSourceResolver.h"

#include <algorithm>

namespace tavelo {

namespace {
// With duplicates the first position counts.
std::optional<std::size_t> positionOf(const Uuid& id, const std::vector<Station>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Station& s) { return s.id == id; });
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}
}  // namespace

std::optional<Station> PlaybackSourceResolver::nextStation(const Uuid& id, const std::vector<Station>& list) {
    if (list.empty()) return std::nullopt;
    const auto i = positionOf(id, list);
    if (!i) return list.front();
    return list[(*i + 1) % list.size()];
}

std::optional<Station> PlaybackSourceResolver::previousStation(const Uuid& id, const std::vector<Station>& list) {
    if (list.empty()) return std::nullopt;
    const auto i = positionOf(id, list);
    if (!i) return list.back();
    // The size is added first because the index is unsigned: from 0 in a list of four, (0 + 4 - 1)
    // % 4 = 3.
    return list[(*i + list.size() - 1) % list.size()];
}

}  // namespace tavelo
