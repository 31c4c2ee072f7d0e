#pragma once
// What the now-playing bar shows and the commands it sends, derived from the
// live player and favorites. Qt-free.

#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/Station.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

class AudioPlayerServiceProtocol;
class FavoritesViewModel;
class PlayerViewModel;
namespace foundation {
class SettingsStore;
}

// The player's values the bar reads.
struct PlayerBarInputs {
    std::optional<Station> currentStation;
    PlaybackPhase phase = PlaybackPhase::stopped;
    std::optional<std::string> artist, title;
    std::optional<std::string> albumArtworkURL;
    bool usesAutoRecognition = false, manualRecognitionActive = false, recognizing = false;
    bool recognitionFailed = false, recognitionSuccess = false, recognitionReady = false;
    // A song catalog is there; without one recognition is never ready.
    bool recognitionAvailable = true;
};

struct PlayerBarValues {
    std::string firstLine;
    std::optional<std::string> nowPlayingText;
    std::string titleTooltip;
    std::string artworkKey;
    bool canAddToFavorites = false;
    std::optional<Station> streamPickerStation;
    enum class PlayControl { progress, pause, play } playControl = PlayControl::play;
    bool playEnabled = false;
    std::string recognitionSymbol;
    std::string recognitionTint;  // "green", "blue", "red", "primary"
    bool recognitionEnabled = false;
};

PlayerBarInputs playerBarInputs(const PlayerViewModel& player);
PlayerBarValues playerBarValues(const PlayerBarInputs& in, const std::vector<Station>& favorites);

std::optional<std::string> nowPlayingText(const std::optional<std::string>& artist,
                                          const std::optional<std::string>& title);
std::string volumeSymbolName(double volume);
std::string playSymbolName(PlaybackPhase phase);  // empty while the progress indicator shows

PlaybackCommand togglePlaybackCommand();

// The recognition button's help: what it does, or that it cannot work without
// a song catalog; after a failure while it can, why the last attempt failed.
std::string recognitionHelp(bool available, const std::optional<std::string>& failure);

// The volume slider: stores the clamped value under "macPlayerVolume", then asks
// the registered engine to re-apply it (the engine reads the stored value and
// its own station offset; it must not be handed the value to multiply again).
double applyPlayerVolume(double value, foundation::SettingsStore& settings,
                         const std::shared_ptr<AudioPlayerServiceProtocol>& engine);

// The stream picker's choice: the favorite records it, else the player switches.
void selectPickedStream(const FavoriteStationStream& stream, const Station& pickerStation,
                        FavoritesViewModel* favorites, PlayerViewModel* player);

}  // namespace tavelo
