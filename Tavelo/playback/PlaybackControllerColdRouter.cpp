/*
 * Runs commands on the registered engine, using the stored station identifier and the stored
 * favorites where a live player would supply its own state. Resume and toggle find the stored
 * identifier in the favorites and hand that station to PlaybackController::playStation, while step
 * picks its neighbour and starts it here. Starts on the engine go through startOnEngine and stops
 * through stopEverywhere, which keep the engine call, the settings write and the notification
 * together. A failed command is logged as an error and returned as a failure result, with settings
 * and notifications left alone.
 */
#include "Tavelo/playback/PlaybackControllerColdRouter.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/PlaybackController.h"

namespace tavelo {

namespace {

// Compares text because the identifier is stored as text. The first match in list order wins, and
// missing favorites look the same to the caller as a list without the station.
std::optional<Station> firstWithID(const std::string& id, const std::optional<std::vector<Station>>& favorites) {
    if (!favorites) return std::nullopt;
    for (const auto& station : *favorites) {
        if (station.id.uuidString() == id) return station;
    }
    return std::nullopt;
}

void startOnEngine(AudioPlayerServiceProtocol& engine, const Station& station, const PlaybackCommand& command) {
    if (command.force) {
        engine.playForced(station);
    } else {
        engine.play(station);
    }
    const std::string id = station.id.uuidString();
    // Stored before the notification goes out, so whoever reads the setting on receiving it finds
    // this station.
    PlaybackController::defaults().set(settingsKey::currentStationID, foundation::Value(id));
    postPlayStationFromShortcut(id);
}

// The engine may be null: the setting is still cleared and the notification still posted, so a
// stop takes effect without one.
void stopEverywhere(AudioPlayerServiceProtocol* engine) {
    if (engine) engine->stop();
    PlaybackController::defaults().set(settingsKey::wasPlayingOnQuit, foundation::Value(false));
    rt::NotificationCenter::shared().post(notification::stopPlaybackFromShortcut);
}

}  // namespace

// A missing identifier and one that is no longer a favorite give the same error. With favorites A
// and B and a stored C, the result is noCurrentStation.
PlaybackControllerColdRouter::Lookup PlaybackControllerColdRouter::resolveCurrentStation(
    const std::optional<std::string>& storedID, const std::optional<std::vector<Station>>& favorites) {
    if (!storedID) return PlaybackCommandError::noCurrentStation;
    if (auto station = firstWithID(*storedID, favorites)) return *station;
    return PlaybackCommandError::noCurrentStation;
}

// Same search as for the current station, but a miss is reported as stationNotFound because here
// the caller named the station.
PlaybackControllerColdRouter::Lookup PlaybackControllerColdRouter::resolveFavorite(
    const std::string& id, const std::optional<std::vector<Station>>& favorites) {
    if (auto station = firstWithID(id, favorites)) return *station;
    return PlaybackCommandError::stationNotFound;
}

PlaybackCommandResult PlaybackControllerColdRouter::play(const Station& station, const PlaybackCommand& command) {
    auto engine = PlaybackController::registeredAudioPlayer();
    // Tested before anything is written, so a request without an engine leaves the stored station
    // as it was.
    if (!engine) {
        shortcutsLogger().error("Playback request failed: no audio player " + describe(station) +
                                " source=" + sourceName(command));
        return PlaybackCommandResult::failure(PlaybackCommandError::playbackUnavailable);
    }
    const std::string engineName = PlaybackController::engineName(engine.get());
    const auto current = engine->currentStation();
    // Both conditions are needed: a station that is current but silent must still be started. A
    // repeated request, forced or not, succeeds without touching the engine, the setting or the
    // notification.
    if (current && current->id == station.id && engine->isPlaying()) {
        shortcutsLogger().info("Playback request already active " + describe(station) + " source=" + sourceName(command) +
                               " path=cold engine=" + engineName);
        return PlaybackCommandResult::success(station);
    }
    shortcutsLogger().info("Playback request " + describe(station) + " source=" + sourceName(command) +
                           " path=cold engine=" + engineName);
    startOnEngine(*engine, station, command);
    return PlaybackCommandResult::success(station);
}

PlaybackCommandResult PlaybackControllerColdRouter::resume(const PlaybackCommand& command) {
    const auto found = resolveCurrentStation(PlaybackController::defaults().string(settingsKey::currentStationID),
                                             PlaybackController::storedFavorites());
    if (const auto* station = std::get_if<Station>(&found)) {
        return PlaybackController::playStation(*station, command);
    }
    shortcutsLogger().error("Resume playback request failed source=" + sourceName(command) + " path=cold");
    return PlaybackCommandResult::failure(PlaybackCommandError::noCurrentStation);
}

PlaybackCommandResult PlaybackControllerColdRouter::toggle(const PlaybackCommand& command) {
    auto engine = PlaybackController::registeredAudioPlayer();
    // Playing is judged by the engine itself, not by the stored settings; without an engine it
    // counts as not playing.
    const bool playing = engine && engine->isPlaying();
    const auto storedID = PlaybackController::defaults().string(settingsKey::currentStationID);
    const auto favorites = PlaybackController::storedFavorites();
    // Pause stands unless the engine is silent, so a playing station can be stopped even when it
    // is not among the favorites.
    ToggleRoute route{ToggleRoute::Kind::pause};
    if (!playing) {
        const auto found = resolveCurrentStation(storedID, favorites);
        if (const auto* station = std::get_if<Station>(&found)) {
            route = ToggleRoute{ToggleRoute::Kind::play, *station};
        } else {
            route = ToggleRoute{ToggleRoute::Kind::failure, std::nullopt, std::get<PlaybackCommandError>(found)};
        }
    }
    switch (route.kind) {
    case ToggleRoute::Kind::play:
        // The dereference holds because a play route is built only together with its station.
        return PlaybackController::playStation(*route.station, command);
    case ToggleRoute::Kind::failure:
        shortcutsLogger().error("Toggle playback request failed source=" + sourceName(command) + " path=cold");
        return PlaybackCommandResult::failure(PlaybackCommandError::noCurrentStation);
    case ToggleRoute::Kind::pause:
        shortcutsLogger().info("Toggle playback request source=" + sourceName(command) + " path=cold action=pause");
        // Pausing is a full stop of the engine. The stored station identifier is kept, which lets
        // the next toggle find the station again.
        stopEverywhere(engine.get());
        return PlaybackCommandResult::success();
    }
    return PlaybackCommandResult::success();
}

// Needs an engine, a stored identifier and at least one favorite, in that order; lacking one of
// them gives noSourceStations before anything is changed.
PlaybackCommandResult PlaybackControllerColdRouter::step(const PlaybackCommand& command, bool forward) {
    const std::string direction = forward ? "Next" : "Previous";
    auto fail = [&] {
        shortcutsLogger().error(direction + " playback request failed source=" + sourceName(command) + " path=cold");
        return PlaybackCommandResult::failure(PlaybackCommandError::noSourceStations);
    };
    auto engine = PlaybackController::registeredAudioPlayer();
    if (!engine) return fail();
    const auto storedID = PlaybackController::defaults().string(settingsKey::currentStationID);
    if (!storedID) return fail();
    const auto favorites = PlaybackController::storedFavorites();
    if (!favorites || favorites->empty()) return fail();
    const std::size_t n = favorites->size();
    // Stays 0 when the stored station is not a favorite, so both directions then start the first
    // one.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if ((*favorites)[i].id.uuidString() == *storedID) {
            // Adding n before taking 1 keeps the unsigned index from wrapping below zero. With
            // three favorites, previous from 0 gives (0 + 3 - 1) % 3 = 2 and next from 2 gives 0.
            chosen = forward ? (i + 1) % n : (i + n - 1) % n;
            break;
        }
    }
    const Station& station = (*favorites)[chosen];
    shortcutsLogger().info(direction + " playback request " + describe(station) + " source=" + sourceName(command) +
                           " path=cold engine=" + PlaybackController::engineName(engine.get()));
    // Starts without the already-playing test that play makes, so stepping through a single
    // favorite starts that station again.
    startOnEngine(*engine, station, command);
    return PlaybackCommandResult::success(station);
}

PlaybackCommandResult PlaybackControllerColdRouter::stop(const PlaybackCommand& command) {
    shortcutsLogger().info("Stop playback request source=" + sourceName(command) + " path=cold");
    auto engine = PlaybackController::registeredAudioPlayer();
    stopEverywhere(engine.get());
    return PlaybackCommandResult::success();
}

}  // namespace tavelo
