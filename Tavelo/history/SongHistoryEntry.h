#pragma once

#include "Tavelo/model/SongHistoryEntryID.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/runtime/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// One song heard on one station at one moment, as the history store keeps it
// (the newest schema). `id` is the store's row identifier, never reused.
struct SongHistoryEntry {
    SongHistoryEntryID id{};
    Uuid stationID = Uuid::random();
    std::string stationName{};
    std::string artist{};
    std::string title{};
    std::optional<std::string> artworkURL{};
    std::optional<std::string> appleMusicURL{};
    std::optional<std::vector<std::uint8_t>> thumbnail{};
    rt::WallTime timestamp{};
    std::optional<std::string> shazamURL{};
    bool shazamed = false;
    bool isHidden = false;
    bool fromWatch = false;
    bool processed = true;

    friend bool operator==(const SongHistoryEntry&, const SongHistoryEntry&) = default;
};

}  // namespace tavelo
