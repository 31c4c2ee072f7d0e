#pragma once
// The system now-playing information as the custom engine writes it. The engine
// holds one writer for its whole life; without one it writes nothing.

#include "Tavelo/model/Station.h"

#include <optional>
#include <string>

namespace tavelo {

class NowPlayingWriter {
public:
    virtual ~NowPlayingWriter() = default;
    virtual void loadStationArtwork(const Station& station) = 0;
    virtual void loadArtwork(const std::string& url) = 0;
    virtual void update(const Station& station, const std::optional<std::string>& artist,
                        const std::optional<std::string>& title) = 0;
    // Forgets the last written signature, so that the next update is written even
    // when it repeats the last one.
    virtual void clearUpdateSignature() = 0;
    virtual void setPlaybackRate(double rate) = 0;
    // The station shown as reconnecting while a dropped stream is restarted.
    virtual void showReconnecting(const Station& station) = 0;

    // The station alone: its logo, no song.
    void showStation(const Station& station) {
        loadStationArtwork(station);
        update(station, std::nullopt, std::nullopt);
    }
    // A song on the station: the song's artwork when it has one, else the station's logo.
    void showSong(const Station& station, const std::optional<std::string>& artist,
                  const std::optional<std::string>& title, const std::optional<std::string>& artworkURL) {
        if (artworkURL) {
            loadArtwork(*artworkURL);
        } else {
            loadStationArtwork(station);
        }
        update(station, artist, title);
    }
};

}  // namespace tavelo
