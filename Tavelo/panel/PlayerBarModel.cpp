/*
 * Turns the player's state into plain values for the bar to draw, and sends the bar's choices
 * back. playerBarInputs copies the player's getters into a struct, and playerBarValues derives
 * texts, symbols, tints and enabled flags from that struct and the favorites without touching the
 * player. In the other direction, volume goes through the settings store to the engine, and a
 * picked stream goes to the favorites or the player. No result is cached here, so values must be
 * derived again after a change.
 */
#include "Tavelo/panel/PlayerBarModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <algorithm>
#include <cmath>

namespace tavelo {

PlayerBarInputs playerBarInputs(const PlayerViewModel& player) {
    PlayerBarInputs in;
    in.currentStation = player.currentStation();
    in.phase = player.playbackPhase();
    in.artist = player.nowPlayingArtist();
    in.title = player.nowPlayingTitle();
    in.albumArtworkURL = player.albumArtworkURL();
    in.usesAutoRecognition = player.currentStationUsesAutoShazam();
    in.manualRecognitionActive = player.isManualShazamActive();
    in.recognizing = player.isRecognizing();
    in.recognitionFailed = player.recognitionFailed();
    in.recognitionSuccess = player.recognitionSuccess();
    in.recognitionReady = player.isShazamReady();
    in.recognitionAvailable = player.isRecognitionAvailable();
    return in;
}

std::optional<std::string> nowPlayingText(const std::optional<std::string>& artist,
                                          const std::optional<std::string>& title) {
    // An artist without a title falls through to the empty title, so no song text is shown.
    if (artist && title) return *artist + " - " + *title;
    return title;
}

std::string volumeSymbolName(double volume) {
    if (volume <= 0) return "speaker.slash.fill";
    // The limits are exclusive: 0.33 already gets two waves and 0.66 three.
    if (volume < 0.33) return "speaker.wave.1.fill";
    if (volume < 0.66) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

std::string playSymbolName(PlaybackPhase phase) {
    switch (phase) {
        case PlaybackPhase::starting:
        case PlaybackPhase::buffering:
        // The empty name is a signal that playerBarValues turns into the progress control.
        case PlaybackPhase::recovering: return "";
        case PlaybackPhase::playing: return "pause.fill";
        default: return "play.fill";
    }
}

namespace {

bool hasManyStreams(const Station& station) {
    return station.catalogStreams && station.catalogStreams->size() > 1;
}

}  // namespace

PlayerBarValues playerBarValues(const PlayerBarInputs& in, const std::vector<Station>& favorites) {
    PlayerBarValues v;
    v.nowPlayingText = nowPlayingText(in.artist, in.title);
    const auto& station = in.currentStation;
    v.firstLine = station ? station->name : "Tavelo";
    v.titleTooltip = station ? station->name + (v.nowPlayingText ? "\n" + *v.nowPlayingText : "") : "Tavelo";
    if (in.albumArtworkURL) {
        v.artworkKey = *in.albumArtworkURL;
    } else if (station && station->favicon) {
        v.artworkKey = *station->favicon;
    }
    if (station) {
        // A match on either id or stream URL counts as already saved, so the same stream under
        // another id is not offered again.
        v.canAddToFavorites = std::none_of(favorites.begin(), favorites.end(), [&](const Station& f) {
            return f.id == station->id || f.streamURL == station->streamURL;
        });
        const auto favorite = std::find_if(favorites.begin(), favorites.end(),
                                           [&](const Station& f) { return f.id == station->id; });
        // The favorite's copy wins because selectPickedStream records the choice there; one with
        // fewer than two streams yields to the playing station's list.
        if (favorite != favorites.end() && hasManyStreams(*favorite)) {
            v.streamPickerStation = *favorite;
        } else if (hasManyStreams(*station)) {
            v.streamPickerStation = *station;
        }
    }
    const std::string play = playSymbolName(in.phase);
    v.playControl = play.empty() ? PlayerBarValues::PlayControl::progress
                    : play == "pause.fill" ? PlayerBarValues::PlayControl::pause
                                           : PlayerBarValues::PlayControl::play;
    v.playEnabled = station.has_value();

    if (in.usesAutoRecognition || in.manualRecognitionActive || in.recognizing) {
        v.recognitionSymbol = "shazam.logo.fill";
    } else if (in.recognitionSuccess) {
        v.recognitionSymbol = "checkmark.circle.fill";
    } else {
        v.recognitionSymbol = "shazam.logo";
    }
    // The order differs from the symbol's: a failure or success outranks recognizing. With
    // recognizing and recognitionFailed both set, the filled logo turns red.
    if (in.usesAutoRecognition) {
        v.recognitionTint = "green";
    } else if (in.manualRecognitionActive) {
        v.recognitionTint = "blue";
    } else if (in.recognitionFailed) {
        v.recognitionTint = "red";
    } else if (in.recognitionSuccess) {
        v.recognitionTint = "green";
    } else if (in.recognizing) {
        v.recognitionTint = "blue";
    } else {
        v.recognitionTint = "primary";
    }
    // A running or manual recognition keeps the button enabled even if the ready or available flag
    // drops; otherwise both are needed.
    v.recognitionEnabled =
        in.recognizing || in.manualRecognitionActive || (in.recognitionReady && in.recognitionAvailable);
    return v;
}

std::string recognitionHelp(bool available, const std::optional<std::string>& failure) {
    if (!available) return "Song recognition is not available: no song catalog is installed (see tavelo-songcatalog)";
    if (failure) return *failure;
    return "Identify song: names the song playing from your song catalog";
}

PlaybackCommand togglePlaybackCommand() {
    return PlaybackCommand{PlaybackCommandSource::userInterface, PlaybackCommandAction::togglePlayPause(),
                           PlaybackCommandContext::preserve(), false,
                           CurrentStationSelectionBehavior::restartPlayback, false};
}

double applyPlayerVolume(double value, foundation::SettingsStore& settings,
                         const std::shared_ptr<AudioPlayerServiceProtocol>& engine) {
    // std::clamp passes NaN through because its comparisons are false, so NaN is replaced by full
    // volume first; 1.4 becomes 1.0 and -0.2 becomes 0.0.
    const double clamped = std::isnan(value) ? 1.0 : std::clamp(value, 0.0, 1.0);
    settings.set("macPlayerVolume", clamped);
    // Has to follow the write above, since the engine reads the stored value; with no engine the
    // value is still kept.
    if (engine) engine->setVolume(std::nullopt);
    return clamped;
}

void selectPickedStream(const FavoriteStationStream& stream, const Station& pickerStation,
                        FavoritesViewModel* favorites, PlayerViewModel* player) {
    // Membership goes by the picker station's id, not its URL. The return keeps a favorite's
    // choice from also switching the player from here.
    if (favorites && favorites->isFavorite(pickerStation.id)) {
        favorites->selectStream(stream, pickerStation.id);
        return;
    }
    if (player) player->switchStream(stream);
}

}  // namespace tavelo
