#pragma once

#include "Tavelo/model/AudioPlayerCallbackConfigurable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavelo {

// The eleven reactions an owner installs on an engine, in callback order.
struct AudioPlayerCallbacks {
    std::function<void()> onTogglePlayPause;
    std::function<void()> onPlay;
    std::function<void()> onPause;
    std::function<void()> onNextTrack;
    std::function<void()> onPreviousTrack;
    std::function<void(const std::optional<std::string>&, const std::optional<std::string>&)> onMetadataUpdate;
    std::function<void()> onMetadataRejected;
    std::function<void(const std::optional<std::string>&, std::optional<std::int64_t>)> onStreamInfoUpdate;
    std::function<void(bool)> onBufferingChanged;
    std::function<void()> onNetworkPathChanged;
    std::function<void()> onPlaybackRecoveryFailed;
};

// Routes the desktop's transport commands to the engine first, then installs
// the callbacks, replacing any earlier binding.
void bindAudioPlayerCallbacks(AudioPlayerCallbackConfigurable& engine, const AudioPlayerCallbacks& callbacks);

}  // namespace tavelo
