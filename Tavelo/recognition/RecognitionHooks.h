#pragma once
// The provider and cancel hooks the application installs on the coordinator:
// per call they pick the packet-tap recognizer while the custom engine plays
// and the stream-decode recognizer otherwise. Both hold the player weakly and
// the recognizers strongly.

#include "Tavelo/recognition/AudioRecognizerStream.h"
#include "Tavelo/recognition/AudioRecognizerTap.h"
#include "Tavelo/recognition/ShazamCoordinator.h"

#include <functional>
#include <memory>

namespace tavelo {

class PlayerViewModel;

// Whether the engine can hand over its own audio; defaults to "is the custom engine".
using TapCapableEngine = std::function<bool(const AudioPlayerServiceProtocol&)>;

void installRecognitionHooks(ShazamCoordinator& coordinator, std::weak_ptr<PlayerViewModel> player,
                             std::shared_ptr<AudioRecognizerTap> tap, std::shared_ptr<AudioRecognizerStream> stream,
                             TapCapableEngine isTapCapable = {}, std::function<bool()> providerInstalled = {});

}  // namespace tavelo
