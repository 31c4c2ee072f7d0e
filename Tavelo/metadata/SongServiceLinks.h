#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// Links from a song to Spotify. Stateless.
class SongServiceLinks {
public:
    // A Spotify web search for the ISRC ("isrc:…"), else for artist and title;
    // nothing when there is nothing to search for.
    static std::optional<std::string> spotifySearchURL(std::optional<std::string_view> isrc,
                                                       std::optional<std::string_view> artist,
                                                       std::optional<std::string_view> title);
    // Whether a desktop application is registered for "spotify:" addresses, in
    // the user's and the system's MIME associations.
    static bool isSpotifyInstalled();
    // The same test over the given "applications" folders and mimeapps.list files.
    static bool isSchemeHandlerRegistered(std::string_view scheme, const std::vector<std::filesystem::path>& files);

    // Every byte but ASCII letters and digits as %XX with upper-case digits.
    static std::string percentEncodedAlphanumeric(std::string_view text);
};

}  // namespace tavelo
