#pragma once

#include "Tavelo/model/RemoteCommandCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

// The callbacks a playback engine raises, on the main thread. An empty callback
// means nobody listens. The playback controller binds an engine by calling
// configureRemoteCommands() and then setting all eleven; it binds again, on the
// new engine, when the user switches engines.
class AudioPlayerCallbackConfigurable {
public:
    AudioPlayerCallbackConfigurable() : lifetime_(std::make_shared<AudioPlayerCallbackConfigurable*>(this)) {}
    virtual ~AudioPlayerCallbackConfigurable() = default;
    AudioPlayerCallbackConfigurable(const AudioPlayerCallbackConfigurable&) = delete;
    AudioPlayerCallbackConfigurable& operator=(const AudioPlayerCallbackConfigurable&) = delete;

    std::function<void()> onTogglePlayPause;
    std::function<void()> onPlay;
    std::function<void()> onPause;
    std::function<void()> onNextTrack;
    std::function<void()> onPreviousTrack;
    std::function<void(const std::optional<std::string>& artist, const std::optional<std::string>& title)>
        onMetadataUpdate;
    std::function<void()> onMetadataRejected;
    std::function<void(const std::optional<std::string>& format, std::optional<std::int64_t> bitrate)>
        onStreamInfoUpdate;
    std::function<void(bool buffering)> onBufferingChanged;
    std::function<void()> onNetworkPathChanged;
    std::function<void()> onPlaybackRecoveryFailed;

    // Routes the desktop's play, pause, toggle, next and previous commands to
    // this engine's callbacks, replacing any earlier wiring of those commands
    // (on the shared centre, or the given one).
    virtual void configureRemoteCommands() { configureRemoteCommands(*RemoteCommandCenter::shared()); }
    void configureRemoteCommands(RemoteCommandCenter& center);

private:
    // Handlers hold the engine through this, so a command that arrives after
    // the engine is gone does nothing.
    std::shared_ptr<AudioPlayerCallbackConfigurable*> lifetime_;
};

}  // namespace tavelo
