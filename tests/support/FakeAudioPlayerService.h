/*
 * Stands in for the audio engine by writing each command as a line of text into calls and keeping
 * just enough state for the getters to answer. The three ways to play share start, which sets the
 * station and the playing flag before logging. Tests read calls in order, set the public fields to
 * steer the answers, and can use the stored capture handler to deliver a capture result.
 */
#pragma once
// An engine stand-in for playback tests: records what it was asked to do and
// lets the test raise the engine callbacks.

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/NowPlayingObserver.h"

#include <string>
#include <vector>

namespace tavelo::testing {

class FakeAudioPlayerService : public AudioPlayerServiceProtocol, public NowPlayingObserver {
public:
    // One entry per call, e.g. "play Radio", "stop", "setVolume 0.5".
    std::vector<std::string> calls;
    // Set by the play methods and cleared by stop; a test may also write it directly to begin in a
    // given state.
    bool playing = false;
    bool networkAvailable = true;
    std::optional<Station> station;
    std::optional<double> volume;
    CaptureHandler captureHandler;

    bool isPlaying() const override { return playing; }
    bool isOnCellularNetwork() const override { return false; }
    bool isNetworkAvailable() const override { return networkAvailable; }
    std::optional<Station> currentStation() const override { return station; }

    void play(const Station& s) override { start("play", s); }
    void playForced(const Station& s) override { start("playForced", s); }
    void playWithFastStart(const Station& s) override { start("playWithFastStart", s); }
    // The station stays set, so currentStation still names the last one after a stop.
    void stop() override {
        playing = false;
        calls.push_back("stop");
    }
    void updateArtwork(const std::string& url) override { calls.push_back("updateArtwork " + url); }
    void setCurrentStation(const Station& s) override {
        station = s;
        calls.push_back("setCurrentStation " + s.name);
    }
    void updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                          const std::string& stationName) override {
        // A missing value is logged as "-": artist A without a title on Radio gives
        // "updateNowPlaying A / - @ Radio".
        calls.push_back("updateNowPlaying " + artist.value_or("-") + " / " + title.value_or("-") + " @ " + stationName);
    }
    void updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title) override {
        calls.push_back("updateNowPlaying " + artist.value_or("-") + " / " + title.value_or("-"));
    }
    void setVolume(std::optional<double> v) override {
        volume = v;
        // std::to_string writes six decimals, so 0.5 is logged as "setVolume 0.500000", and a
        // reset as "setVolume -".
        calls.push_back(v ? "setVolume " + std::to_string(*v) : "setVolume -");
    }
    void previewVolumeOffset(std::optional<double> v) override {
        // Only logged; the volume field keeps what setVolume last stored.
        calls.push_back(v ? "previewVolumeOffset " + std::to_string(*v) : "previewVolumeOffset -");
    }
    void startShazamCapture(CaptureHandler handler) override {
        // Kept until stopShazamCapture clears it, or a second start replaces it.
        captureHandler = std::move(handler);
        calls.push_back("startShazamCapture");
    }
    void stopShazamCapture() override {
        captureHandler = nullptr;
        calls.push_back("stopShazamCapture");
    }
    void nowPlayingDidChange(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                             const Station& s, const std::optional<std::string>&) override {
        // The fourth argument is left out of the log, so a test cannot tell from calls what it
        // was.
        calls.push_back("nowPlayingDidChange " + artist.value_or("-") + " / " + title.value_or("-") + " @ " + s.name);
    }

private:
    void start(const char* verb, const Station& s) {
        station = s;
        playing = true;
        calls.push_back(std::string(verb) + " " + s.name);
    }
};

}  // namespace tavelo::testing
