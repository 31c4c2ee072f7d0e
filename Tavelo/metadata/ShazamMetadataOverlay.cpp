/*
 * Parks one artist and title pair for a station and hands it back at most once, to that same
 * station; a later capture replaces or clears what was held.
 */
#include "Tavelo/metadata/ShazamMetadataOverlay.h"

#include "Platform/text/Unicode.h"

namespace tavelo {

namespace {
bool hasText(const std::optional<std::string>& text) { return text && !text::trimmed(*text).empty(); }
}  // namespace

void ShazamMetadataOverlay::capture(const std::optional<Uuid>& stationID, const std::optional<std::string>& artist,
                                    const std::optional<std::string>& title) {
    if (stationID && (hasText(artist) || hasText(title))) {
        snapshot = ShazamMetadataSnapshot{*stationID, artist, title};
    } else {
        snapshot.reset();
    }
}

std::optional<ShazamMetadataSnapshot> ShazamMetadataOverlay::consumeSnapshot(const std::optional<Uuid>& stationID) {
    // Moving from an optional leaves it engaged, so the reset is what actually empties the
    // overlay.
    auto held = std::move(snapshot);
    snapshot.reset();
    if (held && stationID && held->stationID == *stationID) return held;
    return std::nullopt;
}

}  // namespace tavelo
