#pragma once
// The custom stream engine ("Tavelo engine"): fetches a station's stream itself,
// cuts it into compressed packets and plays them through a packet player behind
// a prebuffer gate.
//
// Every play builds a connection: a stream source, a PlaybackContext and, on the
// first packets, an AQRawPlayer. Each connection has a generation number; its
// callbacks are dropped once a newer connection or a stop moved the engine on.
//
// Threads: every public member is called on the main queue, and every owner
// callback is raised there. Packets arrive on the source's delivery thread and
// the player's callbacks on its own threads; both hop to the main queue.

#include "Platform/audio/PcmBuffer.h"
#include "Platform/net/NetworkPathMonitor.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/engine/source/EngineStreamSource.h"
#include "Tavelo/engine/nowplaying/NowPlayingWriter.h"
#include "Tavelo/engine/output/PacketOutputQueue.h"
#include "Tavelo/engine/custom/PlaybackContext.h"
#include "Tavelo/engine/custom/UnderrunKeepAlive.h"
#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/NowPlayingObserver.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/Station.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class ExperimentalEnginePlayer final : public AudioPlayerServiceProtocol,
                                       public NowPlayingObserver,
                                       public std::enable_shared_from_this<ExperimentalEnginePlayer> {
public:
    static constexpr double fastStartWindowSeconds = 4.0;
    static constexpr float volumeFactor = 0.92f;

    // What the engine is built from; production fills it in defaultEnvironment().
    struct Environment {
        EngineStreamSourceFactory makeSource;
        PacketOutputFactory makeOutput;
        std::shared_ptr<NowPlayingWriter> nowPlaying;  // may be null
        // Null: the path counts as satisfied and never changes.
        std::shared_ptr<net::NetworkPathMonitor> pathMonitor;
    };
    static Environment defaultEnvironment();

    // The process's engine, created on first use on the main thread.
    static const std::shared_ptr<ExperimentalEnginePlayer>& shared();
    static std::shared_ptr<ExperimentalEnginePlayer> create(Environment environment);
    ~ExperimentalEnginePlayer() override;
    ExperimentalEnginePlayer(const ExperimentalEnginePlayer&) = delete;
    ExperimentalEnginePlayer& operator=(const ExperimentalEnginePlayer&) = delete;

    // --- AudioPlayerServiceProtocol (owner callbacks are raised on the main queue) ---
    bool isPlaying() const override;
    bool isOnCellularNetwork() const override { return false; }
    bool isNetworkAvailable() const override;
    std::optional<Station> currentStation() const override { return currentStation_; }
    void play(const Station& station) override;
    void playForced(const Station& station) override { play(station); }
    void playWithFastStart(const Station& station) override;
    void stop() override;
    void updateArtwork(const std::string& url) override;
    void setCurrentStation(const Station& station) override;
    void updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                          const std::string& stationName) override;
    void updateNowPlaying(const std::optional<std::string>& artist,
                          const std::optional<std::string>& title) override;
    void setVolume(std::optional<double> volume) override;
    void previewVolumeOffset(std::optional<double> offset) override;
    void startShazamCapture(CaptureHandler handler) override;
    void stopShazamCapture() override;

    // --- NowPlayingObserver ---
    void nowPlayingDidChange(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                             const Station& station, const std::optional<std::string>& artworkURL) override;

    // --- Used by the engine's own parts and tests ---
    // The 32-bit product of the stored player volume, the station's offset and 0.92.
    static float engineVolume(const std::optional<Station>& station);
    std::uint64_t generation() const;
    bool isRunning() const { return isRunning_; }
    const std::shared_ptr<PlaybackContext>& activeContext() const { return activeContext_; }
    const std::shared_ptr<AQRawPlayer>& aqPlayer() const { return aqPlayer_; }

    // Raised (main queue) when the current connection's stream ended, with the
    // reason ("EOF" for a clean end). For diagnostics tools.
    rt::Signal<const std::string&> streamEnded;

private:
    // What the packet path needs, shared with the delivery and player threads so
    // that they never touch the engine object itself, only post to the main queue.
    struct Core;
    using WeakEngine = std::weak_ptr<ExperimentalEnginePlayer>;

    explicit ExperimentalEnginePlayer(Environment environment);

    std::uint64_t nextGeneration();
    rt::Duration now() const;
    void startEngine(const std::string& url, const Station& station, bool fastStart);
    void stopConnection();
    // Recovery: underrun keep-alive, stall watchdog, reconnect loop, network path
    // and the automatic-reconnect setting (ExperimentalEngineRecovery.cpp).
    void startRecoveryObservers();
    void handleStreamEnd(const EngineStreamSource::StreamEnd& end);
    // A whole file has played out: playback ends as a stop does, and the owner hears
    // it as a pause.
    void finishWholeFile();
    void handleUnderrun(const BufferingCurve& curve);
    void handlePlaybackResumed();
    void startStallWatchdog();
    static rt::Task runStallWatchdog(WeakEngine weak);
    void handleDecodedStall(const std::string& detail);
    void startReconnect(bool immediateFirstAttempt);
    static rt::Task runReconnectLoop(WeakEngine weak, bool immediateFirstAttempt, Station station,
                                     std::uint64_t loopID);
    void giveUpRecovery();
    bool isPathSatisfied() const;
    void handleNetworkPathUpdate(const net::NetworkPath& path);
    void handleSettingsChange();
    void reportStreamInfo(std::uint64_t generation, const std::string& name, int bitrate,
                          const audio::StreamFormat& format, std::uint32_t bytesPerPacket,
                          std::uint32_t framesPerPacket);
    void withNowPlaying(const std::function<void(NowPlayingWriter&)>& fn) const;

    // Packet intake, on the delivery thread.
    static void handleRawPackets(const std::shared_ptr<Core>& core, const WeakEngine& engine,
                                 std::uint64_t generation, const audio::StreamFormat& format,
                                 const std::uint8_t* bytes, std::uint32_t byteCount, std::uint32_t packetCount,
                                 const audio::PacketDescription* descriptions,
                                 const std::shared_ptr<PlaybackContext>& context);
    // The prebuffer gate is open: the player starts and the owner hears that audio plays.
    static void startPlayback(const std::shared_ptr<Core>& core, const WeakEngine& engine, std::uint64_t generation,
                              PlaybackContext& context, rt::Duration now);
    static void wirePlayer(const std::shared_ptr<Core>& core, AQRawPlayer& player, const WeakEngine& engine,
                           std::uint64_t generation, const std::shared_ptr<PlaybackContext>& context);
    static void decodeForShazam(const std::weak_ptr<PlaybackContext>& context, const audio::StreamFormat& format,
                                const std::vector<std::uint8_t>& bytes,
                                const std::vector<audio::PacketDescription>& descriptions);

    Environment environment_;
    std::shared_ptr<Core> core_;

    std::unique_ptr<EngineStreamSource> source_;
    // The HLS segments this play has handed on; its reconnects go on from them.
    std::shared_ptr<HLSPlayedSegments> playedSegments_;
    std::optional<Station> currentStation_;
    // The editor's preview offset for the current station; never stored.
    std::optional<double> previewOffset_;
    // The station as its gain is computed: the preview stands in for its offset.
    std::optional<Station> gainStation(const std::optional<Station>& station) const;
    bool isRunning_ = false;
    std::optional<rt::Duration> lastPauseAt_;
    bool forceFastFloorNextPlay_ = false;
    std::shared_ptr<AQRawPlayer> aqPlayer_;
    std::shared_ptr<PlaybackContext> activeContext_;
    bool wasPlayingBeforeStall_ = false;
    std::optional<Uuid> lastReportedPlayingStationID_;
    // The reconnect loop and the stall watchdog, when they run.
    rt::Task reconnectTask_;
    std::uint64_t reconnectLoopID_ = 0;  // which loop reconnectTask_ holds
    rt::Task stallCheckTask_;
    UnderrunEscalationTracker underrunTracker_;
    SilenceKeepAlive silenceKeepAlive_;
    std::optional<net::PathStatus> lastNetworkStatus_;
    std::optional<bool> lastNetworkUsesCellular_;
    bool lastAutoReconnectEnabled_ = true;
    rt::Connection settingsObserver_;
};

}  // namespace tavelo
