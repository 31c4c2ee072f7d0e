/*
 * Decodes a song search response into tracks, skipping unusable elements one by one and failing
 * only when the body as a whole has the wrong shape. An empty "results" array is a valid answer
 * and gives an empty list.
 */
#include "Tavelo/metadata/ITunesTrack.h"

#include <nlohmann/json.hpp>

namespace tavelo {

namespace {

// A value of another type counts as absent, so get cannot throw.
std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::vector<ITunesTrack>> decodeITunesResponse(std::string_view body) {
    // With exceptions turned off, a syntax error yields a discarded value, tested next.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto results = json.find("results");
    if (results == json.end() || !results->is_array()) return std::nullopt;
    std::vector<ITunesTrack> tracks;
    for (const auto& item : *results) {
        if (!item.is_object()) continue;
        auto trackName = textAt(item, "trackName");
        auto artistName = textAt(item, "artistName");
        auto artwork = textAt(item, "artworkUrl100");
        auto view = textAt(item, "trackViewUrl");
        // One odd element (a music video, a podcast) must not cost the whole answer.
        if (!trackName || !artistName || !artwork || !view) continue;
        tracks.push_back({std::move(*trackName), std::move(*artistName), std::move(*artwork), std::move(*view),
                          textAt(item, "collectionName")});
    }
    return tracks;
}

}  // namespace tavelo
