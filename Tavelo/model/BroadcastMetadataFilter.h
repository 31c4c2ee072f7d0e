#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// Song texts longer than this are read only up to it (on a character boundary)
// where a step's cost grows with the square of the length (normalising, and so
// every comparison, descriptor stripping, the "by" forms of the broadcast filter):
// no real artist or title is that long, and outside texts must not stall a thread.
inline constexpr std::size_t maxMatchedTextBytes = 512;
// The text cut to maxMatchedTextBytes on a character boundary.
std::string_view boundedMatchText(std::string_view text);

// Tells a station's own texts (its name, slogans, programme names) from a song,
// and reads titles of the form "Some Title by Some Artist". Pure functions without
// state; safe on any thread (the stream metadata parser calls them off the main thread).
class BroadcastMetadataFilter {
public:
    struct TitleAndArtist {
        std::string title;
        std::string artist;
        bool operator==(const TitleAndArtist&) const = default;
    };

    // Folded, lower-cased, only a-z and 0-9 left.
    static std::string compactKey(std::string_view text);
    // Folded, lower-cased, words of a-z and 0-9 joined by single spaces.
    static std::string spacedKey(std::string_view text);
    static bool looksLikeStationBranding(std::string_view text);
    static bool isStationNameEcho(std::optional<std::string_view> artist, std::optional<std::string_view> title);
    static bool isProgrammeAnnouncement(std::optional<std::string_view> artist, std::optional<std::string_view> title);
    static bool looksLikeArtistName(std::string_view text);
    static std::optional<TitleAndArtist> splitTitleByArtist(std::string_view text);

    static const std::array<std::string_view, 10> programmePhrases;
};

}  // namespace tavelo
