#pragma once
// The "Listen on" button of the enlarged artwork: the preferred service's link
// when it may be used, else Apple Music's.

#include <functional>
#include <optional>
#include <string>

namespace tavelo {

struct ServiceLink {
    std::string url;
    std::string label;  // "Spotify" or "Apple Music"
    bool spotify = false;
};
std::optional<ServiceLink> primaryServiceLink(const std::string& preferredService,
                                              const std::optional<std::string>& appleMusicURL,
                                              const std::optional<std::string>& spotifyURL,
                                              const std::function<bool()>& isSpotifyInstalled);

}  // namespace tavelo
