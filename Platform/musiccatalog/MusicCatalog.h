#pragma once

// Song search in an online music catalog over HTTP (the stand-in for the
// platform's music catalog framework). Authorisation is a developer token the
// user supplies; without one every request is "not authorized". No token is
// built in.
//
//   musiccatalog::MusicCatalog catalog(client, [] { return config; });
//   if (catalog.authorization() == musiccatalog::Authorization::authorized) {
//       const auto songs = co_await catalog.searchSongs("artist title", 25);
//   }
//
// Requests go to `<endpoint>/v1/catalog/<storefront>/search?term=…&types=songs&limit=N`
// with "Authorization: Bearer <token>"; the answer's results.songs.data[].attributes
// give name, artistName, url and artwork.url (a template with {w} and {h}).
// Main thread.

#include "Platform/net/HttpClient.h"
#include "Platform/runtime/Task.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::musiccatalog {

enum class Authorization { notAuthorized, authorized };

struct Configuration {
    std::string endpoint;        // "https://host[:port]", http or https
    std::string developerToken;  // empty: not authorized
    std::string storefront = "us";
    std::string userAgent{};
};

struct CatalogSong {
    std::string title;
    std::string artistName;
    std::optional<std::string> url{};
    std::optional<std::string> artworkTemplate{};  // with "{w}" and "{h}"

    // The artwork address for a size, or nothing without artwork.
    std::optional<std::string> artworkURL(int width, int height) const;

    friend bool operator==(const CatalogSong&, const CatalogSong&) = default;
};

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~.
std::string percentEncodedQueryValue(std::string_view value);

class MusicCatalog {
public:
    // The configuration is read at every call, so a token set later applies at once.
    MusicCatalog(net::HttpClient& client, std::function<Configuration()> configuration);

    Authorization authorization() const;
    // Nothing when not authorized, on a transport failure, an HTTP error status
    // or an unreadable answer; songs without a name or artist are skipped.
    rt::Async<std::optional<std::vector<CatalogSong>>> searchSongs(std::string term, int limit);

    // Reads an answer body.
    static std::optional<std::vector<CatalogSong>> decodeSearchResponse(std::string_view body);

private:
    net::HttpClient& client_;
    std::function<Configuration()> configuration_;
};

}  // namespace tavelo::musiccatalog
