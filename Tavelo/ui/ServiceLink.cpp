/*
 * Picks the single link to offer, falling back from Spotify to Apple Music and then to none.
 */
#include "Tavelo/ui/ServiceLink.h"

namespace tavelo {

std::optional<ServiceLink> primaryServiceLink(const std::string& preferredService,
                                              const std::optional<std::string>& appleMusicURL,
                                              const std::optional<std::string>& spotifyURL,
                                              const std::function<bool()>& isSpotifyInstalled) {
    // The install check runs only when Spotify is preferred; an empty callback counts as not
    // installed.
    if (preferredService == "spotify" && isSpotifyInstalled && isSpotifyInstalled() && spotifyURL) {
        return ServiceLink{*spotifyURL, "Spotify", true};
    }
    if (appleMusicURL) return ServiceLink{*appleMusicURL, "Apple Music", false};
    return std::nullopt;
}

}  // namespace tavelo
