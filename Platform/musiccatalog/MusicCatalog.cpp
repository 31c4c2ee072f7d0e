/*
 * Searches an online song catalog and turns its JSON answer into song records. A search takes one
 * snapshot of the configuration, checks it, builds the request with every inserted text value
 * percent-encoded, waits for the HTTP client and hands the body to the static decoder. The decoder
 * needs no client or configuration, so it also works on a body obtained elsewhere. Failures come
 * back as an empty optional, which callers must tell apart from an empty list of songs.
 */
#include "Platform/musiccatalog/MusicCatalog.h"

#include "Platform/net/URLComponents.h"

#include <nlohmann/json.hpp>

namespace tavelo::musiccatalog {

namespace {

// 4194304 bytes. A longer answer fails the fetch as too large, so the search yields nothing
// instead of a partial list.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// A missing key and a value of another type, null included, both give nothing, so callers need no
// type checks of their own.
std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool isHttpURL(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string percentEncodedQueryValue(std::string_view value) { return net::percentEncoded(value, "-._~"); }

std::optional<std::string> CatalogSong::artworkURL(int width, int height) const {
    if (!artworkTemplate) return std::nullopt;
    std::string url = *artworkTemplate;
    // With 300 and 200, a template part "{w}x{h}" becomes "300x200"; a template without the
    // markers is returned unchanged.
    replaceAll(url, "{w}", std::to_string(width));
    replaceAll(url, "{h}", std::to_string(height));
    return url;
}

MusicCatalog::MusicCatalog(net::HttpClient& client, std::function<Configuration()> configuration)
    : client_(client), configuration_(std::move(configuration)) {}

Authorization MusicCatalog::authorization() const {
    return configuration_().developerToken.empty() ? Authorization::notAuthorized : Authorization::authorized;
}

std::optional<std::vector<CatalogSong>> MusicCatalog::decodeSearchResponse(std::string_view body) {
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // tests.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    std::vector<CatalogSong> songs;
    const auto results = json.find("results");
    if (results == json.end() || !results->is_object()) return songs;  // no songs found
    const auto songsSection = results->find("songs");
    if (songsSection == results->end() || !songsSection->is_object()) return songs;
    const auto data = songsSection->find("data");
    // A songs section without a data array counts as a malformed answer, unlike a missing section,
    // which means no hits.
    if (data == songsSection->end() || !data->is_array()) return std::nullopt;
    for (const auto& item : *data) {
        if (!item.is_object()) continue;
        const auto attributes = item.find("attributes");
        if (attributes == item.end() || !attributes->is_object()) continue;
        auto name = textAt(*attributes, "name");
        auto artist = textAt(*attributes, "artistName");
        if (!name || !artist) continue;
        CatalogSong song{std::move(*name), std::move(*artist)};
        // An address that is not http or https is dropped, but the song itself stays.
        if (auto url = textAt(*attributes, "url"); url && isHttpURL(*url)) song.url = std::move(*url);
        const auto artwork = attributes->find("artwork");
        if (artwork != attributes->end() && artwork->is_object()) {
            if (auto art = textAt(*artwork, "url"); art && isHttpURL(*art)) song.artworkTemplate = std::move(*art);
        }
        songs.push_back(std::move(song));
    }
    return songs;
}

rt::Async<std::optional<std::vector<CatalogSong>>> MusicCatalog::searchSongs(std::string term, int limit) {
    // Copied before the wait, so one request cannot mix the values of two configurations.
    const Configuration config = configuration_();
    if (config.developerToken.empty() || !isHttpURL(config.endpoint)) co_return std::nullopt;
    std::string endpoint = config.endpoint;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    net::Request request;
    request.url = endpoint + "/v1/catalog/" + percentEncodedQueryValue(config.storefront) +
                  "/search?term=" + percentEncodedQueryValue(term) + "&types=songs&limit=" + std::to_string(limit);
    request.headers.emplace_back("Authorization", "Bearer " + config.developerToken);
    request.userAgent = config.userAgent;
    request.totalTimeout = std::chrono::seconds(20);
    request.idleTimeout = std::chrono::seconds(15);
    request.maxBodyBytes = kMaxAnswerBytes;
    const net::FetchResult result = co_await client_.fetchAsync(std::move(request));
    if (!result.ok() || result.head.statusCode >= 400) co_return std::nullopt;
    co_return decodeSearchResponse(result.body);
}

}  // namespace tavelo::musiccatalog
