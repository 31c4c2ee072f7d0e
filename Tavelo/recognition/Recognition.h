#pragma once
// The vocabulary every recognition goes through: where a request comes from,
// what a match yields, and the two hooks through which the coordinator reaches
// the recognizers without knowing them.

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/ShazamCoordinating.h"

#include "Platform/runtime/Task.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// One recognised song; lives from the match to the end of its handling.
struct RecognitionResult {
    std::string title;
    std::string artist;
    std::optional<std::string> artworkURL;
    std::optional<std::string> appleMusicURL;
    std::optional<std::string> webURL;
    std::optional<std::string> isrc;
    std::optional<double> matchOffset;  // seconds into the song, as predicted for the moment of the match
};

// What one provider call answers: a result, nothing, or a failure with its description.
struct RecognitionAnswer {
    std::optional<RecognitionResult> result;
    std::optional<std::string> error;
};

// One recognition of the playing station's audio (main thread; may suspend).
using RecognitionProvider = std::function<rt::Async<RecognitionAnswer>(std::string streamURL, RecognitionRequestSource source)>;
// Ends the running recognition with no result (main thread).
using CancelRecognitionHandler = std::function<void()>;

// "manual", "carPlay", "shortcut", "auto".
const char* rawValue(RecognitionRequestSource source);
std::optional<RecognitionRequestSource> recognitionSourceFromRaw(std::string_view text);
// manual and carPlay: the requests of a user looking at the player.
inline bool isUserRequest(RecognitionRequestSource s) {
    return s == RecognitionRequestSource::manual || s == RecognitionRequestSource::carPlay;
}

// The engine object's type name for log lines ("ExperimentalEnginePlayer", "AudioPlayerMac").
std::string engineTypeName(const AudioPlayerServiceProtocol& engine);

// The station's stream URL when it is usable for a recognition: not blank, and a URL.
std::optional<std::string> usableStreamURL(const Station& station);

// Listening time of one request: 10 s for automatic requests, 15 s for the others.
inline double recognitionTimeout(RecognitionRequestSource s) { return s == RecognitionRequestSource::automatic ? 10.0 : 15.0; }

}  // namespace tavelo
