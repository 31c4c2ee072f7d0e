#pragma once

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/playback/PlaybackControllerPlaybackRouting.h"

#include "Platform/runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

class KeyValueStore;

// The one entry for every playback command. With a live player the command
// goes to it; without one the registered engine is driven directly and the
// stored state and the shortcut notifications stand in for the player. Also
// holds the sleep timer. Process-wide state, main thread only.
class PlaybackController {
public:
    PlaybackController() = delete;

    static PlaybackCommandResult execute(const PlaybackCommand& command);

    static void registerAudioPlayer(std::shared_ptr<AudioPlayerServiceProtocol> engine);
    static void registerPlayerViewModel(std::weak_ptr<PlaybackControllerPlaybackRouting> player);
    static std::shared_ptr<AudioPlayerServiceProtocol> registeredAudioPlayer();
    static std::shared_ptr<PlaybackControllerPlaybackRouting> registeredPlayerViewModel();
    // Forgets the engine, the player and a running sleep timer (start of a
    // fresh session, e.g. in tests).
    static void reset();

    // --- Queries for intents and the widget ---
    struct NowPlayingSnapshot {
        std::optional<std::string> stationName, artist, title;
    };
    struct RecognitionSnapshot {
        bool isRecognizing = false;
        std::optional<std::string> artist, title;
        bool success = false;
        std::optional<std::string> errorMessage;
    };
    static NowPlayingSnapshot nowPlayingSnapshot();
    static bool isPlaybackActive();
    static bool isPlayingStation(const std::string& stationID);
    static void startRecognition(RecognitionRequestSource source);
    static RecognitionSnapshot recognitionSnapshot();
    static bool isAudioPlaying();
    // The favorites as stored under "favorites_v1"; nothing when absent or undecodable.
    static std::optional<std::vector<Station>> storedFavorites();

    // --- Sleep timer ---
    static void setSleepTimer(std::int64_t minutes);
    static void cancelSleepTimer();
    // Whole seconds from now to the deadline, rounded up; 0 once it passed.
    static std::int64_t remainingSleepSeconds(rt::WallTime deadline);
    static std::optional<rt::WallTime> sleepTimerDeadline();
    static std::optional<std::int64_t> sleepTimerMinutes();

    // The engine's type name as log lines show it ("none" without one).
    static std::string engineName(const AudioPlayerServiceProtocol* engine);
    // The settings the controller reads and writes (the standard user defaults).
    static KeyValueStore& defaults();

private:
    friend class PlaybackControllerColdRouter;
    static PlaybackCommandResult playStation(const Station& station, const PlaybackCommand& command);
    static PlaybackCommandResult step(const PlaybackCommand& command, bool forward);
};

}  // namespace tavelo
