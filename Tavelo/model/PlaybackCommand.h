#pragma once

#include "Tavelo/model/Station.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavelo {

// Where a command came from; its raw value goes into log lines (" source=…").
enum class PlaybackCommandSource {
    userInterface,
    shortcut,
    spotlight,
    handoff,
    quickAction,
    incomingURL,
    carPlay,
    watch,
    watchWidget,
    remoteCommand,
    launch,
};

// Whether next and previous step through the favorites or follow the list the
// user last played from.
enum class PrevNextMode { favorites, smart };

// The list the user played from, which next and previous follow in smart mode.
enum class ActiveContext { favorites, recent, catalog };

// Why a command failed. Carried inside a result, never thrown.
enum class PlaybackCommandError { playbackUnavailable, stationNotFound, noCurrentStation, noSourceStations };

// What a play command does when its station is already current.
enum class CurrentStationSelectionBehavior { openPlayer, playIfStopped, restartPlayback };

// Raw values: each case's own name. Text to case is exact and case-sensitive.
std::string_view rawValue(PlaybackCommandSource source);
std::string_view rawValue(PrevNextMode mode);
std::string_view rawValue(PlaybackCommandError error);
std::optional<PlaybackCommandSource> playbackCommandSourceFromRawValue(std::string_view text);
std::optional<PrevNextMode> prevNextModeFromRawValue(std::string_view text);
std::optional<PlaybackCommandError> playbackCommandErrorFromRawValue(std::string_view text);

// The setting "prevNextMode": exactly "favorites" gives favorites; any other
// text, or none, gives smart.
PrevNextMode prevNextModeFromSetting(const std::optional<std::string>& stored);

// What a command asks for.
class PlaybackCommandAction {
public:
    enum class Kind { playStationID, playStation, resume, togglePlayPause, playNext, playPrevious, stop };

    // stationID: a favorite's identifier in its 36-character text form.
    static PlaybackCommandAction playStationID(std::string stationID);
    // Any station, favorite or not.
    static PlaybackCommandAction playStation(Station station);
    static PlaybackCommandAction resume() { return PlaybackCommandAction(Kind::resume); }
    static PlaybackCommandAction togglePlayPause() { return PlaybackCommandAction(Kind::togglePlayPause); }
    static PlaybackCommandAction playNext() { return PlaybackCommandAction(Kind::playNext); }
    static PlaybackCommandAction playPrevious() { return PlaybackCommandAction(Kind::playPrevious); }
    static PlaybackCommandAction stop() { return PlaybackCommandAction(Kind::stop); }

    Kind kind() const { return kind_; }
    // The payload of playStationID / playStation; null for other kinds.
    const std::string* stationID() const { return std::get_if<std::string>(&payload_); }
    const Station* station() const { return std::get_if<Station>(&payload_); }

private:
    explicit PlaybackCommandAction(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::variant<std::monostate, std::string, Station> payload_;
};

// Whether a command makes a list the one next and previous follow (before
// acting), or leaves the active list as it is.
class PlaybackCommandContext {
public:
    static PlaybackCommandContext active(ActiveContext context) { return PlaybackCommandContext(context); }
    static PlaybackCommandContext preserve() { return PlaybackCommandContext(std::nullopt); }

    bool isActive() const { return context_.has_value(); }
    bool isPreserve() const { return !context_; }
    // The list for active; nothing for preserve.
    std::optional<ActiveContext> activeContext() const { return context_; }

private:
    explicit PlaybackCommandContext(std::optional<ActiveContext> context) : context_(context) {}
    std::optional<ActiveContext> context_;
};

// One playback request. Every builder gives all six fields.
struct PlaybackCommand {
    PlaybackCommandSource source;
    PlaybackCommandAction action;
    PlaybackCommandContext context;
    bool force;
    CurrentStationSelectionBehavior currentBehavior;
    bool openPlayer;  // show the player after acting
};

// Where the command came from, as log lines name it.
inline std::string sourceName(const PlaybackCommand& command) { return std::string(rawValue(command.source)); }

// The outcome of a command: a result without error is a success. A stop
// command succeeds with neither field.
struct PlaybackCommandResult {
    std::optional<Station> station{};
    std::optional<PlaybackCommandError> error{};

    bool isSuccess() const { return !error; }
    static PlaybackCommandResult success(std::optional<Station> station = std::nullopt) {
        return PlaybackCommandResult{std::move(station), std::nullopt};
    }
    static PlaybackCommandResult failure(PlaybackCommandError error, std::optional<Station> station = std::nullopt) {
        return PlaybackCommandResult{std::move(station), error};
    }
};

// The player's state as offered to a companion.
struct WatchPlaybackStateSnapshot {
    bool isPlaying = false;  // the phase is in the active set
    std::optional<std::string> currentStationID{};
    std::optional<std::string> currentStationName{};
    std::optional<std::string> currentStationLogoURL{};  // the station's favicon
    std::optional<std::string> nowPlayingArtist{};
    std::optional<std::string> nowPlayingTitle{};
    std::optional<std::int64_t> playbackRevision{};
};

}  // namespace tavelo
