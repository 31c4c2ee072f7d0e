/*
 * Converts the playback enums to and from their text names and builds the two actions that carry a
 * payload. Both directions use the same name tables, so a name written by rawValue reads back as
 * the same case.
 */
#include "Tavelo/model/PlaybackCommand.h"

#include <array>
#include <utility>

namespace tavelo {

namespace {

// Positions are the enumerators' values: "shortcut" at index 1 is PlaybackCommandSource::shortcut.
// A case added or moved in the enum needs the same change here.
constexpr std::array<std::string_view, 11> sourceNames = {
    "userInterface", "shortcut", "spotlight", "handoff",       "quickAction", "incomingURL",
    "carPlay",       "watch",    "watchWidget", "remoteCommand", "launch",
};
constexpr std::array<std::string_view, 2> prevNextNames = {"favorites", "smart"};
constexpr std::array<std::string_view, 4> errorNames = {"playbackUnavailable", "stationNotFound", "noCurrentStation",
                                                        "noSourceStations"};

// The index of the matching name becomes the enumerator, so this suits only enums numbered from 0
// without gaps.
template <class Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}

}  // namespace

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
std::string_view rawValue(PlaybackCommandSource source) { return sourceNames.at(static_cast<std::size_t>(source)); }
std::string_view rawValue(PrevNextMode mode) { return prevNextNames.at(static_cast<std::size_t>(mode)); }
std::string_view rawValue(PlaybackCommandError error) { return errorNames.at(static_cast<std::size_t>(error)); }

std::optional<PlaybackCommandSource> playbackCommandSourceFromRawValue(std::string_view text) {
    return fromName<PlaybackCommandSource>(sourceNames, text);
}
std::optional<PrevNextMode> prevNextModeFromRawValue(std::string_view text) {
    return fromName<PrevNextMode>(prevNextNames, text);
}
std::optional<PlaybackCommandError> playbackCommandErrorFromRawValue(std::string_view text) {
    return fromName<PlaybackCommandError>(errorNames, text);
}

// Unlike prevNextModeFromRawValue, this always yields a mode: "Favorites" gives smart here but
// nothing there.
PrevNextMode prevNextModeFromSetting(const std::optional<std::string>& stored) {
    return stored && *stored == "favorites" ? PrevNextMode::favorites : PrevNextMode::smart;
}

// Kind and payload are set together, so stationID() is non-null for this kind.
PlaybackCommandAction PlaybackCommandAction::playStationID(std::string stationID) {
    PlaybackCommandAction action(Kind::playStationID);
    action.payload_ = std::move(stationID);
    return action;
}

PlaybackCommandAction PlaybackCommandAction::playStation(Station station) {
    PlaybackCommandAction action(Kind::playStation);
    action.payload_ = std::move(station);
    return action;
}

}  // namespace tavelo
