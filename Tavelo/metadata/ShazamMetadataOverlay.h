#pragma once

#include "Tavelo/model/Uuid.h"

#include <optional>
#include <string>

namespace tavelo {

// Stream metadata held back while a manual recognition result owns the display.
struct ShazamMetadataSnapshot {
    Uuid stationID{};
    std::optional<std::string> artist{};
    std::optional<std::string> title{};

    friend bool operator==(const ShazamMetadataSnapshot&, const ShazamMetadataSnapshot&) = default;
};

// Holds at most one snapshot. Main thread.
struct ShazamMetadataOverlay {
    std::optional<ShazamMetadataSnapshot> snapshot{};

    // Keeps the pair only with a station and a non-blank artist or title; otherwise empties.
    void capture(const std::optional<Uuid>& stationID, const std::optional<std::string>& artist,
                 const std::optional<std::string>& title);
    void captureNowPlaying(const std::optional<Uuid>& stationID, const std::optional<std::string>& artist,
                           const std::optional<std::string>& title) {
        capture(stationID, artist, title);
    }
    // The snapshot when it was taken for that station; empties the overlay in every case.
    std::optional<ShazamMetadataSnapshot> consumeSnapshot(const std::optional<Uuid>& stationID);
};

}  // namespace tavelo
