#pragma once

#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"

#include <functional>
#include <vector>

namespace tavelo {

// Remembers which list next and previous follow (the favorites, the recent
// stations as of the switch to them, or the catalog's last list). Main thread.
class PlaybackSourceCoordinator {
public:
    using StationsProvider = std::function<std::vector<Station>()>;

    PlaybackSourceCoordinator(std::function<PrevNextMode()> modeProvider, StationsProvider recentStationsProvider)
        : modeProvider(std::move(modeProvider)), recentStationsProvider(std::move(recentStationsProvider)) {}

    ActiveContext activeContext = ActiveContext::favorites;
    StationsProvider favoritesProvider = [] { return std::vector<Station>{}; };
    std::function<PrevNextMode()> modeProvider;
    StationsProvider recentStationsProvider;
    std::vector<Station> recentSnapshot;
    std::vector<Station> catalogSnapshot;

    // In favorites mode the context stays favorites; a switch to recent takes
    // a snapshot of the recent list either way.
    void setActiveContext(ActiveContext context);
    // The list to step through; an empty recent or catalog list falls back to
    // the favorites.
    std::vector<Station> currentList() const;
};

}  // namespace tavelo
