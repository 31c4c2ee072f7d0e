#pragma once
// One HLS playlist as the loader reads it: the target duration, the media segments
// of a media playlist with the number of the first, or the variants of a master
// playlist, and whether the list has ended. Only the target duration, media
// sequence, stream-info, segment-info and end-list tags mean anything here; every
// other tag is skipped and segments are always fetched whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

struct HLSPlaylist {
    struct Variant {
        std::string url;
        std::int64_t bandwidth = 0;  // 0 when the stream-info line names none

        bool operator==(const Variant&) const = default;
    };

    double targetDuration = 6.0;        // seconds; 6 when the playlist has no tag
    std::vector<std::string> segments;  // absolute URLs in playlist order; empty for a master
    // The media sequence number of the first segment; absent when the list names
    // none (or one too large to count on from).
    std::optional<std::int64_t> mediaSequence;
    std::vector<Variant> variants;      // absolute URLs in playlist order; empty for a media playlist
    bool ended = false;                 // #EXT-X-ENDLIST: the list is complete and stays as it is

    bool operator==(const HLSPlaylist&) const = default;
};

// Absent when the text lists neither segments nor variants. A playlist that lists
// variants is a master playlist: its segments are dropped. URIs are resolved
// against `baseURL`; those that give no http(s) URL are skipped.
std::optional<HLSPlaylist> parseHLSPlaylist(std::string_view text, std::string_view baseURL);

// The variant with the highest bandwidth, the first of equals; absent when there is none.
std::optional<HLSPlaylist::Variant> chooseVariant(const HLSPlaylist& playlist);

}  // namespace tavelo
