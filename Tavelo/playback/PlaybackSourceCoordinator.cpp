/*
 * Chooses the list for next and previous: setActiveContext records the context, and currentList
 * turns it into stations on each call.
 */
#include "Tavelo/playback/PlaybackSourceCoordinator.h"

namespace tavelo {

void PlaybackSourceCoordinator::setActiveContext(ActiveContext context) {
    activeContext = modeProvider() == PrevNextMode::smart ? context : ActiveContext::favorites;
    if (context == ActiveContext::recent) {
        recentSnapshot.clear();
        for (auto& station : recentStationsProvider()) {
            // Stations without a stream URL are left out, so stepping never lands on one from this
            // snapshot.
            if (!station.streamURL.empty()) recentSnapshot.push_back(std::move(station));
        }
    }
}

std::vector<Station> PlaybackSourceCoordinator::currentList() const {
    // Fetched anew on each call, unlike the two snapshots, so edits to the favorites show at once.
    std::vector<Station> favorites = favoritesProvider();
    switch (activeContext) {
    case ActiveContext::favorites: return favorites;
    case ActiveContext::recent: return recentSnapshot.empty() ? favorites : recentSnapshot;
    case ActiveContext::catalog: return catalogSnapshot.empty() ? favorites : catalogSnapshot;
    }
    return favorites;
}

}  // namespace tavelo
