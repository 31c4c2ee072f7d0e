#pragma once
// The system-player engine: hands a station's stream to the desktop's media
// player and watches it. An optional warm-up runs before the player starts; a
// reconnect loop driven by the player's time-control status replaces a stalled
// player, with a give-up rule tied to the stream-fallback setting. A play does not
// play an HLS segment again: its reconnects look at the list and start a player
// only when it would start at a segment the play has not fetched. It says on
// the main log what it does through stalls, ends and reconnects. Every member
// runs on the main queue and every callback is raised there.

#include "Platform/media/MediaPlayer.h"
#include "Platform/net/HttpClient.h"
#include "Platform/net/NetworkPathMonitor.h"
#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/engine/nowplaying/NowPlayingWriter.h"
#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/NowPlayingObserver.h"
#include "Tavelo/model/Station.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavelo {

class AudioPlayerMac final : public AudioPlayerServiceProtocol,
                             public NowPlayingObserver,
                             public std::enable_shared_from_this<AudioPlayerMac> {
public:
    struct Environment {
        std::function<std::unique_ptr<media::Player>(const media::MediaItem&)> makePlayer;
        std::shared_ptr<NowPlayingWriter> nowPlaying;  // may be null
        // Only polled for whether the path is satisfied (no update handler);
        // without one the network counts as up.
        std::shared_ptr<net::NetworkPathMonitor> pathMonitor;
        // Awaited before the player starts.
        std::function<rt::Async<void>(Station)> warmUp;
        // Fetches the list of a play that has reached its end; null: the shared session.
        net::HttpClient* http = nullptr;
    };
    static Environment defaultEnvironment(media::AudioOutput output = {});

    // The process's engine, created on first use on the main thread.
    static const std::shared_ptr<AudioPlayerMac>& shared();
    static std::shared_ptr<AudioPlayerMac> create(Environment environment);
    ~AudioPlayerMac() override;

    // --- AudioPlayerServiceProtocol ---
    bool isPlaying() const override;
    bool isOnCellularNetwork() const override { return false; }
    bool isNetworkAvailable() const override;
    std::optional<Station> currentStation() const override { return currentStation_; }
    void play(const Station& station) override;
    void playForced(const Station& station) override { play(station); }
    void playWithFastStart(const Station& station) override { play(station); }
    void stop() override;
    void updateArtwork(const std::string& url) override;
    void setCurrentStation(const Station& station) override;
    void updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                          const std::string& stationName) override;
    void updateNowPlaying(const std::optional<std::string>& artist,
                          const std::optional<std::string>& title) override;
    void setVolume(std::optional<double> volume) override;
    void previewVolumeOffset(std::optional<double> offset) override;
    // This engine has no audio to give; the handler is kept and never called.
    void startShazamCapture(CaptureHandler handler) override { captureHandler_ = std::move(handler); }
    void stopShazamCapture() override { captureHandler_ = nullptr; }

    // --- NowPlayingObserver ---
    void nowPlayingDidChange(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                             const Station& station, const std::optional<std::string>& artworkURL) override;

    // --- For tests and tools ---
    static double preferredForwardBufferDuration(const std::optional<Station>& station);
    media::Player* player() const { return player_.get(); }
    bool isReconnecting() const { return reconnectTask_.isActive(); }
    bool isWarmingUp() const { return warmupTask_.isActive(); }
    // The header fields and cookies a new player gets for `url`.
    static media::MediaItem mediaItem(const std::string& url, const std::optional<Station>& station);

private:
    explicit AudioPlayerMac(Environment environment);
    void start();
    void tearDownPlayer();
    void createPlayer(const std::string& url);
    void handleTimeControlStatus(media::TimeControlStatus status);
    void noteStreamEnd();
    void notePlayedSegments();
    // What a reconnect finds at the list of a play that has played segments of it:
    // something this play has not played, a complete list played to its end, a
    // live list whose new player would start at a segment played already, or no list.
    enum class ListCheck { fresh, playedToEnd, caughtUp, unreadable };
    static rt::Async<ListCheck> checkPlayedList(std::shared_ptr<AudioPlayerMac> self, std::string url,
                                                double* targetDuration);
    void handleMetadata(std::vector<media::MetadataItem> items);
    void startReconnect();
    void giveUpRecovery();
    void handleSettingsChange();
    void withNowPlaying(const std::function<void(NowPlayingWriter&)>& fn) const;
    bool isPathSatisfied() const;
    static rt::Task runWarmup(std::weak_ptr<AudioPlayerMac> weak, Station station, std::string url);
    static rt::Task runReconnectLoop(std::shared_ptr<AudioPlayerMac> self, std::optional<Station> station,
                                     std::uint64_t loopID);
    static rt::Task runMetadataGroup(std::weak_ptr<AudioPlayerMac> weak, std::vector<media::MetadataItem> items);

    Environment environment_;
    CaptureHandler captureHandler_;
    std::unique_ptr<media::Player> player_;
    std::uint64_t playerGeneration_ = 0;
    std::optional<Station> currentStation_;
    // The editor's preview offset for the current station; never stored.
    std::optional<double> previewOffset_;
    // The current station's offset, or the preview standing in for it.
    std::optional<double> stationOffset() const;
    bool wasPlaying_ = false;
    rt::ScopedTask reconnectTask_;
    std::uint64_t reconnectLoopID_ = 0;
    rt::ScopedTask warmupTask_;
    bool lastAutoReconnectEnabled_ = false;
    // The play has played a complete list to its end, and the segments it has
    // played (fetched): a reconnect of the play plays none of them again.
    bool listPlayedToEnd_ = false;
    // The list that ended is read at the next look and then counts as played.
    bool endedListUnread_ = false;
    std::set<std::string> playedListSegments_;
    // The current player has played; it had played and then ran dry.
    bool playerPlayed_ = false;
    bool underrun_ = false;
    rt::Connection settingsObserver_;
};

}  // namespace tavelo
