#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// One song of an iTunes Search API response, with the fields the lookup reads.
struct ITunesTrack {
    std::string trackName{};
    std::string artistName{};
    std::string artworkUrl100{};
    std::string trackViewUrl{};
    std::optional<std::string> collectionName{};  // the album

    friend bool operator==(const ITunesTrack&, const ITunesTrack&) = default;
};

// Reads the "results" of a response body. Elements that lack a required text
// are skipped; a body that is not JSON or has no "results" array gives nothing.
std::optional<std::vector<ITunesTrack>> decodeITunesResponse(std::string_view body);

}  // namespace tavelo
