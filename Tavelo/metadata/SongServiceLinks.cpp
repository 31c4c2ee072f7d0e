/*
 * Builds Spotify search addresses and checks whether the desktop has a handler for a URL scheme.
 * The search side trims its inputs, prefers the ISRC over artist and title, and percent-encodes
 * the query into a single path segment. The handler side lists the user's association files before
 * the system's and scans them as text until one names a handler. No state is kept, so each check
 * reads the environment and the files afresh.
 */
#include "Tavelo/metadata/SongServiceLinks.h"

#include "Platform/net/URLComponents.h"

#include "Platform/text/Unicode.h"

#include <cstdlib>
#include <fstream>

#ifndef TAVELO_SPOTIFY_SEARCH_BASE
// A build may define its own base; it must not end in a slash, because "/search/" is appended
// directly.
#define TAVELO_SPOTIFY_SEARCH_BASE "https://open.spotify.com"
#endif

namespace tavelo {

namespace {

// Empty entries are dropped: "/a::/b" gives "/a" and "/b".
std::vector<std::filesystem::path> splitPaths(const char* value, const char* fallback) {
    std::string list = value && *value ? value : fallback;
    std::vector<std::filesystem::path> paths;
    std::size_t i = 0;
    while (i <= list.size()) {
        // With no colon left, the minimum turns npos into the list's size, so the last entry is
        // still taken and the next i ends the loop.
        const std::size_t colon = std::min(list.find(':', i), list.size());
        if (colon > i) paths.emplace_back(list.substr(i, colon - i));
        i = colon + 1;
    }
    return paths;
}

std::filesystem::path homeRelative(const char* variable, const char* fallbackUnderHome) {
    if (const char* v = std::getenv(variable); v && *v) return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / fallbackUnderHome;
}

}  // namespace

std::string SongServiceLinks::percentEncodedAlphanumeric(std::string_view text) { return net::percentEncoded(text); }

std::optional<std::string> SongServiceLinks::spotifySearchURL(std::optional<std::string_view> isrc,
                                                              std::optional<std::string_view> artist,
                                                              std::optional<std::string_view> title) {
    std::string query;
    if (isrc && !text::trimmed(*isrc).empty()) {
        query = "isrc:" + std::string(text::trimmed(*isrc));
    } else {
        // The separator is added only between non-blank parts, so a blank artist leaves no leading
        // space.
        for (const auto& part : {artist, title}) {
            if (!part) continue;
            const auto trimmedPart = text::trimmed(*part);
            if (trimmedPart.empty()) continue;
            if (!query.empty()) query += ' ';
            query += trimmedPart;
        }
        if (query.empty()) return std::nullopt;
    }
    return std::string(TAVELO_SPOTIFY_SEARCH_BASE) + "/search/" + percentEncodedAlphanumeric(query);
}

bool SongServiceLinks::isSchemeHandlerRegistered(std::string_view scheme,
                                                 const std::vector<std::filesystem::path>& files) {
    // The trailing "=" completes the key, so "spotify" does not match a longer scheme that starts
    // the same way.
    const std::string mime = "x-scheme-handler/" + std::string(scheme) + "=";
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        std::size_t lines = 0;
        bool removedSection = false;
        while (in && std::getline(in, line) && ++lines < 100000) {
            if (line.starts_with("[")) {
                // Removed associations use the same key syntax and would otherwise count as
                // handlers; the next section header turns matching on again.
                removedSection = line.starts_with("[Removed Associations]");
                continue;
            }
            if (removedSection || !line.starts_with(mime)) continue;
            // A key with an empty value registers nothing, so a desktop file must be named after
            // it.
            if (line.find(".desktop", mime.size()) != std::string::npos) return true;
        }
    }
    return false;
}

bool SongServiceLinks::isSpotifyInstalled() {
    std::vector<std::filesystem::path> files;
    const auto config = homeRelative("XDG_CONFIG_HOME", ".config");
    const auto data = homeRelative("XDG_DATA_HOME", ".local/share");
    files.push_back(config / "mimeapps.list");
    files.push_back(data / "applications" / "mimeapps.list");
    files.push_back(data / "applications" / "mimeinfo.cache");
    for (const auto& dir : splitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
        files.push_back(dir / "applications" / "mimeapps.list");
        files.push_back(dir / "applications" / "mimeinfo.cache");
    }
    return isSchemeHandlerRegistered("spotify", files);
}

}  // namespace tavelo
