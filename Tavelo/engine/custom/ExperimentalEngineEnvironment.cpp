// What the custom engine is built from in production: stream sources on StreamPCMSource
// and outputs on Platform/audio's output queue with the desktop's sound server.

#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/engine/nowplaying/NowPlayingInfoService.h"
#include "Tavelo/engine/source/StreamPCMSource.h"
#include "Tavelo/model/ImageCache.h"

namespace tavelo {

namespace {

// Fits one StreamPCMSource to the interface the engine expects. Metadata and stream-end handlers
// go to its direct feeder, and the segment-related ones to its HLS loader.
class StreamPCMSourceAdapter final : public EngineStreamSource {
public:
    StreamPCMSourceAdapter() : source_(StreamPCMSource::create()) { source_->continuous = true; }
    // The source is held by a shared pointer, so letting go of it need not end it; the explicit
    // stop does not depend on who else holds it.
    ~StreamPCMSourceAdapter() override { source_->stop(); }

    void setOnMetadata(MetadataHandler handler) override {
        source_->directFeeder().setOnMetadata(std::move(handler));
    }
    void setOnMetadataRejected(std::function<void()> handler) override {
        source_->directFeeder().setOnMetadataRejected(std::move(handler));
    }
    void setOnStreamEnd(StreamEndHandler handler) override {
        // A start that fails before or outside the feeder (no playable entry, a
        // failed HLS run) ends the stream the same way.
        source_->setOnFailure([handler](const std::string& error) {
            if (handler) handler({error, false});
        });
        source_->directFeeder().setOnStreamEnd(
            [handler = std::move(handler)](std::optional<net::Error> error, bool wholeFile) {
                if (!handler) return;
                if (error) {
                    // An error without a message is reported by the name of its kind, so the
                    // engine has some text to go on. The whole-file flag is passed on only for an
                    // end without error.
                    handler({error->message.empty() ? std::string(net::toString(error->kind)) : error->message, false});
                } else {
                    handler({std::nullopt, wholeFile});
                }
            });
    }
    void setOnCaughtUp(std::function<void()> handler) override {
        // A source without an HLS loader has nothing to report here, so the handler is dropped.
        // The next two setters work the same way.
        if (auto* loader = source_->hlsLoader()) loader->setOnCaughtUp(std::move(handler));
    }
    void setOnStartedOver(std::function<void()> handler) override {
        if (auto* loader = source_->hlsLoader()) loader->setOnStartedOver(std::move(handler));
    }
    void setPlayedSegments(std::shared_ptr<HLSPlayedSegments> played) override {
        if (auto* loader = source_->hlsLoader()) loader->setPlayedSegments(std::move(played));
    }
    void startRaw(const std::string& url, const net::HeaderList& headers, PacketHandler handler) override {
        source_->startRaw(url, headers, std::move(handler));
    }
    void stop() override { source_->stop(); }
    double sbrOutputRate() const override { return source_->directFeeder().sbrOutputRate(); }

private:
    std::shared_ptr<StreamPCMSource> source_;
};

}  // namespace

EngineStreamSourceFactory makeStreamPCMSourceFactory() {
    // Each call makes a new adapter with its own source, so streams opened one after another share
    // no handlers.
    return [] { return std::make_unique<StreamPCMSourceAdapter>(); };
}

ExperimentalEnginePlayer::Environment ExperimentalEnginePlayer::defaultEnvironment() {
    // Sources and outputs are given as factories, to be made when the engine asks for them,
    // whereas the now-playing service and the path monitor are created right here. The service
    // gets the shared image cache rather than one of its own.
    Environment environment;
    environment.makeSource = makeStreamPCMSourceFactory();
    environment.makeOutput = makeAudioPacketOutputFactory(defaultAudioSinkFactory());
    environment.nowPlaying = NowPlayingInfoService::create(ImageCache::sharedPointer());
    environment.pathMonitor = net::NetworkPathMonitor::makeSystemMonitor();
    return environment;
}

}  // namespace tavelo
