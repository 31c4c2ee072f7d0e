#include "Tavelo/model/AudioPlayerCallbackConfigurable.h"

#include "Platform/runtime/MainQueue.h"

#include <array>
#include <utility>

namespace tavelo {

void AudioPlayerCallbackConfigurable::configureRemoteCommands(RemoteCommandCenter& center) {
    using Member = std::function<void()> AudioPlayerCallbackConfigurable::*;
    static constexpr std::array<std::pair<RemoteCommand, Member>, 5> wiring = {{
        {RemoteCommand::play, &AudioPlayerCallbackConfigurable::onPlay},
        {RemoteCommand::pause, &AudioPlayerCallbackConfigurable::onPause},
        {RemoteCommand::togglePlayPause, &AudioPlayerCallbackConfigurable::onTogglePlayPause},
        {RemoteCommand::nextTrack, &AudioPlayerCallbackConfigurable::onNextTrack},
        {RemoteCommand::previousTrack, &AudioPlayerCallbackConfigurable::onPreviousTrack},
    }};
    // A second call replaces, never adds to, the earlier wiring.
    for (const auto& [command, member] : wiring) center.removeAllTargets(command);
    std::weak_ptr<AudioPlayerCallbackConfigurable*> weak = lifetime_;
    for (const auto& [command, member] : wiring) {
        center.addTarget(command, [weak, member = member] {
            if (weak.expired()) return RemoteCommandStatus::success;
            // The callback set at the time the posted work runs is the one called,
            // and only if the engine still exists then.
            rt::mainQueue().post([weak, member] {
                auto engine = weak.lock();
                if (!engine) return;
                // A copy: the callback may replace itself while it runs.
                const std::function<void()> callback = (*engine)->*member;
                if (callback) callback();
            });
            return RemoteCommandStatus::success;
        });
    }
}

}  // namespace tavelo
