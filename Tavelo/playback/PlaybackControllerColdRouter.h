#pragma once

#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavelo {

// The playback path taken while no player is live: the registered engine is
// driven directly, "currentStationID" and "wasPlayingOnQuit" are written and
// the shortcut notifications are posted for the player to pick up later.
// Never changes a phase. Main thread.
class PlaybackControllerColdRouter {
public:
    PlaybackControllerColdRouter() = delete;

    using Lookup = std::variant<Station, PlaybackCommandError>;

    struct ToggleRoute {
        enum class Kind { play, failure, pause };
        Kind kind;
        std::optional<Station> station{};
        std::optional<PlaybackCommandError> error{};
        friend bool operator==(const ToggleRoute&, const ToggleRoute&) = default;
    };

    // The favorite whose upper-case identifier text equals the stored one exactly.
    static Lookup resolveCurrentStation(const std::optional<std::string>& storedID,
                                        const std::optional<std::vector<Station>>& favorites);
    static Lookup resolveFavorite(const std::string& id, const std::optional<std::vector<Station>>& favorites);

    static PlaybackCommandResult play(const Station& station, const PlaybackCommand& command);
    static PlaybackCommandResult resume(const PlaybackCommand& command);
    static PlaybackCommandResult toggle(const PlaybackCommand& command);
    static PlaybackCommandResult step(const PlaybackCommand& command, bool forward);
    static PlaybackCommandResult stop(const PlaybackCommand& command);
};

}  // namespace tavelo
