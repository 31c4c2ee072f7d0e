#pragma once

#include "Tavelo/model/AudioPlayerCallbackConfigurable.h"
#include "Tavelo/model/Station.h"

#include "Platform/audio/PcmBuffer.h"

#include <functional>
#include <optional>
#include <string>

namespace tavelo {

// What both playback engines offer. Called on the main thread.
class AudioPlayerServiceProtocol : public AudioPlayerCallbackConfigurable {
public:
    // Receives the playing audio for recognition, on the audio thread.
    using CaptureHandler = std::function<void(const audio::PcmBuffer&)>;

    virtual bool isPlaying() const = 0;
    // Both engines answer false.
    virtual bool isOnCellularNetwork() const = 0;
    // The current network path is satisfied.
    virtual bool isNetworkAvailable() const = 0;
    // The station last given by a play request or by setCurrentStation().
    virtual std::optional<Station> currentStation() const = 0;

    virtual void play(const Station& station) = 0;
    // For commands that carry their force flag; both engines do what play() does.
    virtual void playForced(const Station& station) = 0;
    // Play with the custom engine's fast-start prebuffer for this one play.
    virtual void playWithFastStart(const Station& station) = 0;
    virtual void stop() = 0;

    // Artwork for the desktop's now-playing information.
    virtual void updateArtwork(const std::string& url) = 0;
    // Makes the station current without playing it. The copy of the station
    // that is playing takes over its stored fields: its offset reaches the
    // live gain at once.
    virtual void setCurrentStation(const Station& station) = 0;
    // Now-playing information under a station made up for the call (a fresh
    // identifier and that name).
    virtual void updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                                  const std::string& stationName) = 0;
    virtual void updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title) = 0;
    virtual void setVolume(std::optional<double> volume) = 0;
    // The editor's preview: the value (0...1) stands in for the current
    // station's offset in the live gain; nothing is stored. No value ends the
    // preview and applies the station's own offset again.
    virtual void previewVolumeOffset(std::optional<double> offset) = 0;

    // Delivers the playing audio to the recogniser (only the custom engine has audio to give).
    virtual void startShazamCapture(CaptureHandler handler) = 0;
    virtual void stopShazamCapture() = 0;
};

}  // namespace tavelo
