#pragma once

#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include <optional>
#include <string>

namespace tavelo {

// The Handoff activity as the player updates it; the integration subsystem
// implements it.
class HandoffActivityPublishing {
public:
    virtual ~HandoffActivityPublishing() = default;
    virtual void updateActivity(const std::optional<Station>& station, bool active,
                                const std::optional<std::string>& artist, const std::optional<std::string>& title) = 0;
};

// The cross-device playback-ownership claim; the integration subsystem implements it.
class PlaybackOwnershipClaiming {
public:
    virtual ~PlaybackOwnershipClaiming() = default;
    virtual void noteLocalPlaybackStarted(const std::optional<Uuid>& stationID) = 0;
};

}  // namespace tavelo
