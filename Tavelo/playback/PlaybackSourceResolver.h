#pragma once

#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include <optional>
#include <vector>

namespace tavelo {

// Picks the neighbour of a station in a list, wrapping at both ends. A station
// not in the list steps to the first (next) or the last (previous) one.
struct PlaybackSourceResolver {
    static std::optional<Station> nextStation(const Uuid& id, const std::vector<Station>& list);
    static std::optional<Station> previousStation(const Uuid& id, const std::vector<Station>& list);
};

}  // namespace tavelo
