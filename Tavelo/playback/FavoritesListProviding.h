#pragma once

#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include <functional>
#include <optional>
#include <vector>

namespace tavelo {

// The favorites view model as the player sees it; the favorites subsystem
// implements it. Main thread.
class FavoritesListProviding {
public:
    virtual ~FavoritesListProviding() = default;
    virtual std::vector<Station> favorites() const = 0;
    // Called with the list after every save.
    virtual void setOnFavoritesChanged(std::function<void(const std::vector<Station>&)> handler) = 0;
    // Selects the stream on the favorite and saves the list.
    virtual void selectStream(const FavoriteStationStream& stream, const Uuid& stationID) = 0;
};

// What the player must do after the favorites list changed.
struct FavoritesStationChangeDecision {
    std::optional<Station> updatedStation{};
    bool restartPlayback = false;
    bool refreshNowPlayingAfterAutoShazamDisable = false;
    bool refreshAutoShazam = false;
};

// Decides, from the current station, the new list and whether playback is
// active, what the player does (the favorites subsystem provides it).
using FavoritesStationChangeDecider = std::function<FavoritesStationChangeDecision(
    const std::optional<Station>& current, const std::vector<Station>& favorites, bool isPlaybackActive)>;

}  // namespace tavelo
