#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/ParsedURL.h"
#include "Tavelo/engine/custom/BufferingPresets.h"
#include "Tavelo/engine/source/HLSPlayedSegments.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/HttpDefaults.h"
#include "Tavelo/engine/output/ShazamPCMDecoder.h"

#include <algorithm>
#include <cmath>
#include <chrono>

namespace tavelo {

namespace {

double seconds(rt::Duration d) { return std::chrono::duration<double>(d).count(); }

// What the prebuffer gate looks at: delivery path only.
PrebufferProgress prebufferProgress(const PlaybackContext& ctx, rt::Duration now) {
    return {seconds(now - ctx.firstPacketTime), ctx.bytesEnqueued, ctx.manualPrebufferSec, ctx.streamBytesPerSecond};
}

}  // namespace

struct ExperimentalEnginePlayer::Core {
    std::atomic<std::uint64_t> generation{0};
    // Weak: work posted to the queue holds players, whose callbacks hold this.
    std::weak_ptr<rt::MainQueue> mainQueue;
    std::shared_ptr<rt::Clock> clock;
    PacketOutputFactory makeOutput;

    rt::Duration now() const { return clock->monotonicNow(); }
    // Runs fn on the main queue while the engine exists.
    void onMain(const WeakEngine& engine, std::function<void(ExperimentalEnginePlayer&)> fn) const {
        auto queue = mainQueue.lock();
        if (!queue) return;
        queue->post([engine, fn = std::move(fn)] {
            if (auto strong = engine.lock()) fn(*strong);
        });
    }
};

// --- Creation ---

const std::shared_ptr<ExperimentalEnginePlayer>& ExperimentalEnginePlayer::shared() {
    // Lives as long as the process: never torn down behind the network and audio threads at exit.
    static const auto* engine = new std::shared_ptr<ExperimentalEnginePlayer>(create(defaultEnvironment()));
    return *engine;
}

std::shared_ptr<ExperimentalEnginePlayer> ExperimentalEnginePlayer::create(Environment environment) {
    std::shared_ptr<ExperimentalEnginePlayer> engine(new ExperimentalEnginePlayer(std::move(environment)));
    engine->startRecoveryObservers();
    return engine;
}

ExperimentalEnginePlayer::ExperimentalEnginePlayer(Environment environment)
    : environment_(std::move(environment)), core_(std::make_shared<Core>()) {
    auto queue = rt::sharedMainQueue();
    core_->mainQueue = queue;
    core_->clock = queue->sharedClock();
    core_->makeOutput = environment_.makeOutput;
}

ExperimentalEnginePlayer::~ExperimentalEnginePlayer() {
    if (environment_.pathMonitor) environment_.pathMonitor->cancel();
    reconnectTask_.cancel();
    stallCheckTask_.cancel();
    core_->generation.fetch_add(1);
    stopConnection();
}

std::uint64_t ExperimentalEnginePlayer::generation() const { return core_->generation.load(); }
std::uint64_t ExperimentalEnginePlayer::nextGeneration() { return core_->generation.fetch_add(1) + 1; }
rt::Duration ExperimentalEnginePlayer::now() const { return core_->now(); }

void ExperimentalEnginePlayer::withNowPlaying(const std::function<void(NowPlayingWriter&)>& fn) const {
    if (environment_.nowPlaying) fn(*environment_.nowPlaying);
}

// --- Service ---

bool ExperimentalEnginePlayer::isPlaying() const { return isRunning_ && aqPlayer_ && aqPlayer_->isPlaying(); }

bool ExperimentalEnginePlayer::isNetworkAvailable() const { return isPathSatisfied(); }

void ExperimentalEnginePlayer::play(const Station& station) {
    const std::string url = station.effectiveStreamURL();
    const auto parsed = net::ParsedURL::parse(url);
    if (url.empty() || !parsed || !parsed->isHTTP() || parsed->host.empty()) {
        shortcutsLogger().error("Tavelo engine play failed: invalid stream station=" + station.name +
                                " id=" + station.id.uuidString());
        return;
    }
    bool fastStart = forceFastFloorNextPlay_;
    if (!fastStart && currentStation_ && currentStation_->id == station.id && lastPauseAt_) {
        fastStart = now() - *lastPauseAt_ <= std::chrono::duration_cast<rt::Duration>(
                                                 std::chrono::duration<double>(fastStartWindowSeconds));
    }
    forceFastFloorNextPlay_ = false;
    shortcutsLogger().info("Tavelo engine play station=" + station.name + " id=" + station.id.uuidString());

    // A play of the stream that runs but is not heard is a reconnect: it goes on
    // after the segments heard so far. Any other play starts afresh.
    const bool reconnects = isRunning_ && !isPlaying() && currentStation_ && playedSegments_ &&
                            currentStation_->effectiveStreamURL() == url;
    if (!reconnects) playedSegments_ = std::make_shared<HLSPlayedSegments>();
    // A preview belongs to the station it was made for.
    if (!currentStation_ || currentStation_->id != station.id) previewOffset_.reset();
    currentStation_ = station;
    isRunning_ = true;
    nextGeneration();
    lastReportedPlayingStationID_.reset();
    wasPlayingBeforeStall_ = true;
    // A running reconnect loop ends by itself once cancelled; its handle stays until then.
    reconnectTask_.cancel();

    withNowPlaying([&](NowPlayingWriter& w) {
        w.showStation(station);
        w.setPlaybackRate(1.0);
    });
    if (onBufferingChanged) onBufferingChanged(true);
    startEngine(url, station, fastStart);
    startStallWatchdog();
}

void ExperimentalEnginePlayer::playWithFastStart(const Station& station) {
    forceFastFloorNextPlay_ = true;
    play(station);
}

void ExperimentalEnginePlayer::stopConnection() {
    if (source_) {
        source_->stop();
        source_.reset();
    }
    if (aqPlayer_) {
        aqPlayer_->stop();
        aqPlayer_.reset();
    }
}

void ExperimentalEnginePlayer::startEngine(const std::string& url, const Station& station, bool fastStart) {
    const std::uint64_t g = nextGeneration();
    stopConnection();
    // Escalation counts the underruns of one connection only.
    underrunTracker_.reset();

    if (onStreamInfoUpdate) onStreamInfoUpdate(std::nullopt, std::nullopt);
    if (onMetadataUpdate) onMetadataUpdate(std::nullopt, std::nullopt);

    const WeakEngine weak = weak_from_this();
    auto core = core_;
    auto source = environment_.makeSource ? environment_.makeSource() : nullptr;
    if (!source) {
        engineLogger().error("Tavelo engine could not create a stream source");
        return;
    }
    const std::optional<double> manual = manualPrebufferSeconds(station);
    const BufferingCurve& curve = fastStart ? bufferingPresets::fast() : bufferingPresets::forMode(readBufferingMode());
    const float volume = engineVolume(gainStation(station));
    auto context = std::make_shared<PlaybackContext>(now(), volume, manual, curve);
    activeContext_ = context;

    source->setOnStreamEnd([core, weak, g, context](const EngineStreamSource::StreamEnd& end) {
        if (end.wholeFile && !end.error && core->generation.load() == g) {
            // On the delivery thread, after the file's last packets: nothing more
            // will fill the prebuffer, so what arrived plays now, to its last frame.
            context->wholeFileEnded = true;
            if (context->player) {
                if (!context->prebufferDone) {
                    context->prebufferDone = true;
                    startPlayback(core, weak, g, *context, core->now());
                }
                context->player->finish();
            }
        }
        core->onMain(weak, [g, end](ExperimentalEnginePlayer& engine) {
            if (engine.generation() != g || !engine.isRunning_) return;
            engine.handleStreamEnd(end);
        });
    });

    source->setOnCaughtUp([core, weak, g, context] {
        // An HLS load arrives in one burst and the next segment only with the next
        // poll: the time that passes meanwhile measures nothing, so the gate opens
        // on this load when it holds the preset's audio. A load short of it (a
        // reconnect that finds one new segment) waits for the next poll, as the
        // gate does for any stream, rather than playing at the live edge.
        if (core->generation.load() != g || !context->player) return;
        if (context->prebufferDone) {
            // Nor may the player hold back the part of a buffer it has filled: at a low
            // bit rate a buffer holds more than a segment, and the output would run dry
            // waiting for the poll that fills it.
            context->player->flush();
            return;
        }
        const rt::Duration t = core->now();
        if (!holdsPrebuffer(prebufferProgress(*context, t), context->bufferingCurve)) return;
        context->prebufferDone = true;
        startPlayback(core, weak, g, *context, t);
    });
    source->setOnStartedOver([core, weak, g, context] {
        // The list's encoder started again: its new audio comes from the live edge
        // with about a segment in hand, as after a reconnect. The gate closes again
        // for a new player (the old list's unplayed tail goes with the old one), so
        // that playback resumes once the preset's audio is in, rather than on the
        // player's own rule with a gap at every segment.
        if (core->generation.load() != g || !context->player || !context->prebufferDone) return;
        context->player->stop();
        context->player.reset();
        context->bytesEnqueued = 0;
        context->prebufferDone = false;
        context->isFirstPacket = true;  // the gate measures from the new list's first packet
        core->onMain(weak, [g](ExperimentalEnginePlayer& engine) {
            if (!engine.isRunning_ || engine.generation() != g) return;
            if (engine.onBufferingChanged) engine.onBufferingChanged(true);
        });
    });
    source->setPlayedSegments(playedSegments_);
    source->setOnMetadata([weakContext = std::weak_ptr<PlaybackContext>(context)](std::optional<std::string> artist,
                                                                                  std::optional<std::string> title) {
        auto ctx = weakContext.lock();
        // Before the first player exists the title is lost.
        if (ctx && ctx->player) ctx->player->setPendingMetadata({std::move(artist), std::move(title)});
    });
    source->setOnMetadataRejected([core, weak, g] {
        core->onMain(weak, [g](ExperimentalEnginePlayer& engine) {
            if (engine.generation() != g) return;
            if (engine.onMetadataRejected) engine.onMetadataRejected();
        });
    });

    source_ = std::move(source);
    source_->startRaw(url, defaultHeaders(),
                      [core, weak, g, context](const audio::StreamFormat& format, const std::uint8_t* bytes,
                                               std::uint32_t byteCount, std::uint32_t packetCount,
                                               const audio::PacketDescription* descriptions) {
                          // A batch of a superseded connection is dropped before anything is counted.
                          if (core->generation.load() != g) return;
                          handleRawPackets(core, weak, g, format, bytes, byteCount, packetCount, descriptions,
                                           context);
                      });
}

void ExperimentalEnginePlayer::stop() {
    isRunning_ = false;
    wasPlayingBeforeStall_ = false;
    lastPauseAt_ = now();
    reconnectTask_.cancel();
    reconnectTask_ = rt::Task();
    stallCheckTask_.cancel();
    stallCheckTask_ = rt::Task();
    silenceKeepAlive_.reset();
    nextGeneration();
    stopConnection();
    if (onBufferingChanged) onBufferingChanged(false);
    withNowPlaying([&](NowPlayingWriter& w) {
        if (currentStation_) w.showStation(*currentStation_);
        w.setPlaybackRate(0);
    });
}

void ExperimentalEnginePlayer::updateArtwork(const std::string& url) {
    withNowPlaying([&](NowPlayingWriter& w) { w.loadArtwork(url); });
}

void ExperimentalEnginePlayer::setCurrentStation(const Station& station) {
    if (!currentStation_ || currentStation_->id != station.id) previewOffset_.reset();
    currentStation_ = station;
    if (aqPlayer_) aqPlayer_->setVolume(engineVolume(gainStation(currentStation_)));
    withNowPlaying([&](NowPlayingWriter& w) {
        w.showStation(station);
        w.setPlaybackRate(isRunning_ ? 1.0 : 0.0);
    });
}

void ExperimentalEnginePlayer::updateNowPlaying(const std::optional<std::string>& artist,
                                                const std::optional<std::string>& title) {
    if (!currentStation_) return;
    withNowPlaying([&](NowPlayingWriter& w) {
        w.clearUpdateSignature();
        w.update(*currentStation_, artist, title);
        w.setPlaybackRate(isPlaying() ? 1.0 : 0.0);
    });
}

void ExperimentalEnginePlayer::updateNowPlaying(const std::optional<std::string>& artist,
                                                const std::optional<std::string>& title,
                                                const std::string& stationName) {
    Station temporary;
    temporary.name = stationName;
    withNowPlaying([&](NowPlayingWriter& w) { w.update(temporary, artist, title); });
}

void ExperimentalEnginePlayer::nowPlayingDidChange(const std::optional<std::string>& artist,
                                                   const std::optional<std::string>& title, const Station& station,
                                                   const std::optional<std::string>& artworkURL) {
    if (!currentStation_ || currentStation_->id != station.id) return;
    withNowPlaying([&](NowPlayingWriter& w) { w.showSong(station, artist, title, artworkURL); });
}

float ExperimentalEnginePlayer::engineVolume(const std::optional<Station>& station) {
    float factor = 1.0f;
    if (station && station->volumeOffset) {
        const double offset = *station->volumeOffset;
        factor = offset < 1.0 ? float(std::max(0.0, offset)) : 1.0f;
    }
    return float(readMacPlayerVolume()) * factor * volumeFactor;
}

void ExperimentalEnginePlayer::setVolume(std::optional<double> volume) {
    if (volume) {
        foundation::SettingsStore::standard().set("macPlayerVolume", foundation::Value(std::clamp(*volume, 0.0, 1.0)));
    }
    if (aqPlayer_) aqPlayer_->setVolume(engineVolume(gainStation(currentStation_)));
}

std::optional<Station> ExperimentalEnginePlayer::gainStation(const std::optional<Station>& station) const {
    if (!station || !previewOffset_ || !currentStation_ || currentStation_->id != station->id) return station;
    Station previewed = *station;
    previewed.volumeOffset = previewOffset_;
    return previewed;
}

void ExperimentalEnginePlayer::previewVolumeOffset(std::optional<double> offset) {
    if (offset && !std::isfinite(*offset)) return;
    previewOffset_ = offset;
    if (aqPlayer_) aqPlayer_->setVolume(engineVolume(gainStation(currentStation_)));
}

void ExperimentalEnginePlayer::startShazamCapture(CaptureHandler handler) {
    if (!activeContext_) return;
    auto decoder = std::make_shared<ShazamPCMDecoder>();
    std::lock_guard lock(activeContext_->progressLock);
    activeContext_->shazamHandler = std::move(handler);
    activeContext_->shazamDecoder = std::move(decoder);
}

void ExperimentalEnginePlayer::stopShazamCapture() {
    if (!activeContext_) return;
    std::lock_guard lock(activeContext_->progressLock);
    activeContext_->shazamHandler = nullptr;
    activeContext_->shazamDecoder.reset();
}

// --- Packet intake (delivery thread) ---

void ExperimentalEnginePlayer::handleRawPackets(const std::shared_ptr<Core>& core, const WeakEngine& engine,
                                                std::uint64_t g, const audio::StreamFormat& format,
                                                const std::uint8_t* bytes, std::uint32_t byteCount,
                                                std::uint32_t packetCount,
                                                const audio::PacketDescription* descriptions,
                                                const std::shared_ptr<PlaybackContext>& contextPtr) {
    PlaybackContext& ctx = *contextPtr;
    const rt::Duration t = core->now();
    {
        std::lock_guard lock(ctx.progressLock);
        ctx.lastDecodedPacketDate = t;
        ctx.decodedPacketBytes += byteCount;
        ctx.decodedPacketCount += packetCount;
    }
    if (ctx.isFirstPacket) {
        ctx.isFirstPacket = false;
        ctx.firstPacketTime = t;
    }
    // A new sample rate or a new codec needs a new decoder.
    if (ctx.player && (format.sampleRate != ctx.currentSampleRate || format.formatId != ctx.currentASBD.formatId)) {
        ctx.player->stop();
        ctx.player.reset();
        ctx.bytesEnqueued = 0;
        ctx.firstPacketTime = t;
        // The replacement player has to be started too: the gate runs again for it.
        ctx.prebufferDone = false;
    }
    if (!ctx.player) {
        ctx.currentSampleRate = format.sampleRate;
        ctx.currentASBD = format;
        auto player = AQRawPlayer::create(format, ctx.volume, core->makeOutput);
        if (player) wirePlayer(core, *player, engine, g, contextPtr);
        ctx.player = player;
        core->onMain(engine, [g, player](ExperimentalEnginePlayer& e) {
            if (e.generation() != g) {
                // A player of a superseded connection is never kept live.
                if (player) player->stop();
                return;
            }
            e.aqPlayer_ = player;
        });

        const std::uint32_t bytesPerPacket =
            format.bytesPerPacket != 0 ? format.bytesPerPacket : byteCount / std::max<std::uint32_t>(packetCount, 1);
        std::uint32_t framesPerPacket = std::max<std::uint32_t>(format.framesPerPacket, 1);
        if (format.framesPerPacket == 0 && descriptions && packetCount > 0) {
            // Packets of varying length (Vorbis, Opus) carry their frames: without
            // them the byte rate would read a thousand times too high, and the
            // prebuffer gate would wait for its hard time-out.
            std::uint64_t frames = 0;
            for (std::uint32_t i = 0; i < packetCount; ++i) frames += descriptions[i].variableFramesInPacket;
            if (frames >= packetCount) framesPerPacket = std::uint32_t(frames / packetCount);
        }
        ctx.streamBytesPerSecond = format.sampleRate * double(bytesPerPacket) / double(framesPerPacket);
        const int bitrate = nearestStandardBitrate(std::int64_t(ctx.streamBytesPerSecond * 8 / 1000));
        const std::string name = audioFormatName(format.formatId);
        core->onMain(engine, [g, name, bitrate, format, bytesPerPacket, framesPerPacket](ExperimentalEnginePlayer& e) {
            e.reportStreamInfo(g, name, bitrate, format, bytesPerPacket, framesPerPacket);
        });
        if (!player) return;  // not enqueued, not counted; the next batch tries again
    }

    ctx.player->enqueue(bytes, byteCount, packetCount, descriptions);

    if (ctx.prebufferDone) return;
    ctx.bytesEnqueued += byteCount;
    if (!isPrebufferSatisfied(prebufferProgress(ctx, t), ctx.bufferingCurve)) return;
    ctx.prebufferDone = true;
    startPlayback(core, engine, g, ctx, t);
}

void ExperimentalEnginePlayer::startPlayback(const std::shared_ptr<Core>& core, const WeakEngine& engine,
                                             std::uint64_t g, PlaybackContext& ctx, rt::Duration t) {
    ctx.player->start();
    {
        std::lock_guard lock(ctx.progressLock);
        ctx.playbackStarted = true;
        ctx.lastRenderedBufferDate = t;
    }
    core->onMain(engine, [g](ExperimentalEnginePlayer& e) {
        if (!e.isRunning_ || e.generation() != g) return;
        if (e.onBufferingChanged) e.onBufferingChanged(false);
        e.withNowPlaying([](NowPlayingWriter& w) { w.setPlaybackRate(1.0); });
    });
}

void ExperimentalEnginePlayer::wirePlayer(const std::shared_ptr<Core>& core, AQRawPlayer& player,
                                          const WeakEngine& engine, std::uint64_t g,
                                          const std::shared_ptr<PlaybackContext>& context) {
    const std::weak_ptr<PlaybackContext> weakContext = context;
    player.onUnderrun = [core, engine, curve = context->bufferingCurve] {
        core->onMain(engine, [curve](ExperimentalEnginePlayer& e) { e.handleUnderrun(curve); });
    };
    player.onPlaybackResumed = [core, engine, weakContext] {
        if (auto ctx = weakContext.lock()) {
            std::lock_guard lock(ctx->progressLock);
            ctx->playbackStarted = true;
            ctx->lastRenderedBufferDate = core->now();
        }
        core->onMain(engine, [](ExperimentalEnginePlayer& e) { e.handlePlaybackResumed(); });
    };
    player.onBufferCompleted = [core, weakContext] {
        if (auto ctx = weakContext.lock()) {
            std::lock_guard lock(ctx->progressLock);
            ctx->playbackStarted = true;
            ctx->lastRenderedBufferDate = core->now();
            ctx->renderedBufferCount += 1;
        }
    };
    player.onMetadataPlayed = [core, engine, g](const std::optional<std::string>& artist,
                                                const std::optional<std::string>& title) {
        core->onMain(engine, [g, artist, title](ExperimentalEnginePlayer& e) {
            if (!e.isRunning_ || e.generation() != g) return;
            if (e.onMetadataUpdate) e.onMetadataUpdate(artist, title);
        });
    };
    player.onBufferPlayed = [weakContext, format = context->currentASBD](
                                const std::vector<std::uint8_t>& bytes,
                                const std::vector<audio::PacketDescription>& descriptions) {
        decodeForShazam(weakContext, format, bytes, descriptions);
    };
}

void ExperimentalEnginePlayer::decodeForShazam(const std::weak_ptr<PlaybackContext>& weakContext,
                                               const audio::StreamFormat& format,
                                               const std::vector<std::uint8_t>& bytes,
                                               const std::vector<audio::PacketDescription>& descriptions) {
    auto ctx = weakContext.lock();
    if (!ctx) return;
    ShazamCaptureHandler handler;
    std::shared_ptr<ShazamPCMDecoder> decoder;
    {
        std::lock_guard lock(ctx->progressLock);
        handler = ctx->shazamHandler;
        decoder = ctx->shazamDecoder;
    }
    if (!handler || !decoder) return;
    decoder->decode(format, bytes.data(), std::uint32_t(bytes.size()), std::uint32_t(descriptions.size()),
                    descriptions.empty() ? nullptr : descriptions.data(), handler);
}

void ExperimentalEnginePlayer::reportStreamInfo(std::uint64_t g, const std::string& name, int bitrate,
                                                const audio::StreamFormat& format, std::uint32_t bytesPerPacket,
                                                std::uint32_t framesPerPacket) {
    if (generation() != g) return;
    if (onStreamInfoUpdate) onStreamInfoUpdate(name, bitrate);
    if (!source_) return;
    const double sbrRate = source_->sbrOutputRate();
    if (sbrRate > 0 && sbrRate != format.sampleRate) {
        const double kbps = sbrRate * double(bytesPerPacket) / double(framesPerPacket) * 8 / 1000;
        if (onStreamInfoUpdate) onStreamInfoUpdate(name, nearestStandardBitrate(std::int64_t(kbps)));
    }
}

}  // namespace tavelo
