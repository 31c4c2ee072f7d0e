/*
 * Brings back the last station once the main queue has waited out the launch delay. schedule()
 * picks one of two paths when it is called, and the chosen path looks the saved identifier up in
 * the favorites only when it runs. Playing goes through PlaybackController as a launch command,
 * while restoring sets the player's station and phase directly. Either path gives way to what
 * happened during the wait.
 */
#include "Tavelo/shell/LaunchResume.h"

#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlaybackPhaseCoordinator.h"

#include <optional>

namespace tavelo {

namespace {

// Identifiers are compared by their canonical (upper-case) text, exactly.
std::optional<Station> favoriteWithID(const std::vector<Station>& favorites, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    for (const auto& station : favorites) {
        if (station.id.uuidString() == *id) return station;
    }
    return std::nullopt;
}

}  // namespace

bool LaunchResume::resumesPlayback(const KeyValueStore& settings) {
    // An unset mode does not match, so the last playing state decides.
    const bool always = settings.string("resumeOnLaunch") == std::optional<std::string>("always");
    return always || settings.boolValue("wasPlayingOnQuit");
}

rt::Cancellable LaunchResume::schedule(std::shared_ptr<PlayerViewModel> player,
                                       std::shared_ptr<FavoritesListProviding> favorites, KeyValueStore& settings) {
    // Decided before the wait, so a settings change within those 800 ms cannot switch paths. The
    // store is captured by reference and must outlive the queued work or its cancellation.
    const bool play = resumesPlayback(settings);
    return rt::mainQueue().postAfter(delay, [player, favorites, &settings, play] {
        if (play) {
            playCurrentStationAtLaunch(*player, *favorites, settings);
        } else {
            restoreCurrentStation(*player, *favorites, settings);
        }
    });
}

void LaunchResume::playCurrentStationAtLaunch(PlayerViewModel& player, const FavoritesListProviding& favorites,
                                              const KeyValueStore& settings) {
    // A command in the meantime already started playback.
    if (isActive(player.playbackPhase())) return;
    const std::vector<Station> list = favorites.favorites();
    std::optional<Station> station = favoriteWithID(list, settings.string("currentStationID"));
    // A missing or no longer favorite station gives way to the first favorite; restoring has no
    // such fallback.
    if (!station && !list.empty()) station = list.front();
    if (!station) return;
    PlaybackController::execute(PlaybackCommand{PlaybackCommandSource::launch,
                                                PlaybackCommandAction::playStation(*station),
                                                PlaybackCommandContext::active(ActiveContext::favorites), false,
                                                CurrentStationSelectionBehavior::restartPlayback, false});
}

void LaunchResume::restoreCurrentStation(PlayerViewModel& player, const FavoritesListProviding& favorites,
                                         const KeyValueStore& settings) {
    if (player.currentStation()) return;
    const std::optional<Station> station = favoriteWithID(favorites.favorites(), settings.string("currentStationID"));
    if (!station) return;
    player.resetTrackMetadata();
    player.setCurrentStation(*station);
    // No playback command is issued here; the station is only selected.
    player.playbackPhaseCoordinator().setPhase(PlaybackPhase::loaded);
}

}  // namespace tavelo
