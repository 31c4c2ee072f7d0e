#pragma once

#include "Tavelo/model/Uuid.h"

#include "Platform/runtime/Task.h"

#include <optional>
#include <string>

namespace tavelo {

// A looked-up song.
struct MusicLookupResult {
    std::string trackName{};   // as the catalog gives it
    std::string artistName{};  // as the catalog gives it
    std::optional<std::string> artworkURL{};     // 1000 × 1000 pixels
    std::optional<std::string> appleMusicURL{};  // the song's page
    std::optional<std::string> displayArtist{};  // only when it matched the artist searched for
    std::optional<std::string> displayTitle{};   // only when it matched the title searched for
    double confidence = 0;                       // 0 to 1

    friend bool operator==(const MusicLookupResult&, const MusicLookupResult&) = default;
};

// The station a lookup is made for.
struct MusicLookupStationContext {
    std::optional<Uuid> id{};           // keys the per-station interpretation hint
    std::optional<std::string> name{};  // recognises the station's name in the metadata

    friend bool operator==(const MusicLookupStationContext&, const MusicLookupStationContext&) = default;
};

// The song lookup, as the player view model, the metadata handler and the
// history view model hold it. Never fails: nothing found is an absent result.
class MusicLookupServiceProtocol {
public:
    virtual ~MusicLookupServiceProtocol() = default;
    virtual rt::Async<std::optional<MusicLookupResult>> lookup(std::optional<std::string> artist,
                                                               std::optional<std::string> title,
                                                               std::optional<MusicLookupStationContext> station) = 0;
};

}  // namespace tavelo
