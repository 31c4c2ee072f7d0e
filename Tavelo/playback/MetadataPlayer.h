#pragma once

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/SongHistoryRecording.h"

#include "Platform/runtime/Clock.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo {

// The player as the metadata intake sees it: the song fields it reads and
// writes, and what it publishes and records. The player implements it. Main thread.
class MetadataPlayer {
public:
    virtual ~MetadataPlayer() = default;

    virtual std::optional<Station> currentStation() const = 0;
    virtual std::shared_ptr<AudioPlayerServiceProtocol> audio() const = 0;
    virtual KeyValueStore& settings() const = 0;
    virtual const std::shared_ptr<SongHistoryRecording>& historyRecorder() const = 0;
    virtual rt::WallTime stationPlayStart() const = 0;
    virtual bool isManualShazamActive() const = 0;
    // Whether recognition could name a song now (a song catalog is there).
    virtual bool isRecognitionAvailable() const = 0;
    virtual void cancelShazamDisplayRevert() = 0;

    virtual std::optional<std::string> nowPlayingArtist() const = 0;
    virtual void setNowPlayingArtist(std::optional<std::string> v) = 0;
    virtual std::optional<std::string> nowPlayingTitle() const = 0;
    virtual void setNowPlayingTitle(std::optional<std::string> v) = 0;
    virtual const std::optional<std::string>& lastStreamArtist() const = 0;
    virtual void setLastStreamArtist(std::optional<std::string> v) = 0;
    virtual const std::optional<std::string>& lastStreamTitle() const = 0;
    virtual void setLastStreamTitle(std::optional<std::string> v) = 0;
    virtual const std::optional<std::string>& albumArtworkURL() const = 0;
    virtual void setAlbumArtworkURL(std::optional<std::string> v) = 0;
    virtual void setAppleMusicURL(std::optional<std::string> v) = 0;
    virtual void setShazamWebURL(std::optional<std::string> v) = 0;

    virtual void publishNowPlaying() = 0;
    virtual void recordCurrentSongToHistory(const std::string& artist, const std::string& title, const Station& station,
                                            const std::optional<std::string>& artworkURL,
                                            const std::optional<std::string>& appleMusicURL) = 0;
};

}  // namespace tavelo
