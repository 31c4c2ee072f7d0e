#include "Tavelo/engine/source/StreamPCMSource.h"

#include "Platform/runtime/MainQueue.h"

#include "Platform/net/RedactedURL.h"
#include "Tavelo/engine/source/HLSStreamLoader.h"
#include "Tavelo/engine/source/PlaylistResolver.h"
#include "Platform/net/PlaylistParser.h"
#include "Tavelo/model/AppLogging.h"

namespace tavelo {

namespace {

const log::Logger& sourceLog() {
    static const log::Logger& logger = *new log::Logger(makeLogger("StreamPCMSource"));  // never destroyed: threads log at exit
    return logger;
}

}  // namespace

std::shared_ptr<StreamPCMSource> StreamPCMSource::create(std::unique_ptr<HLSStreamReader> hlsLoader,
                                                         net::HttpClient* client) {
    if (!hlsLoader) hlsLoader = std::make_unique<HLSStreamLoader>(client);
    return std::shared_ptr<StreamPCMSource>(new StreamPCMSource(std::move(hlsLoader), client));
}

StreamPCMSource::StreamPCMSource(std::unique_ptr<HLSStreamReader> hlsLoader, net::HttpClient* client)
    : directFeeder_(DirectStreamFeeder::create(client)), hlsLoader_(std::move(hlsLoader)), client_(client) {}

void StreamPCMSource::startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler rawHandler) {
    startWith(url, headers, Handler{std::move(rawHandler), nullptr});
}

void StreamPCMSource::start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler handler) {
    startWith(url, headers, Handler{nullptr, std::move(handler)});
}

void StreamPCMSource::setOnFailure(HLSStreamReader::FailureHandler handler) {
    onFailure_ = handler;
    if (hlsLoader_) hlsLoader_->setOnFailure(std::move(handler));
}

void StreamPCMSource::stop() {
    rt::assertOnMainQueue();
    ++startNumber_;
    std::exchange(resolveTransfer_, {}).cancel();
    directFeeder_->stop();
    if (hlsLoader_) hlsLoader_->stop();
}

void StreamPCMSource::startWith(const std::string& url, const net::HeaderList& headers, Handler handler) {
    rt::assertOnMainQueue();
    stop();
    run(weak_from_this(), startNumber_, url, headers, std::move(handler));
}

rt::Task StreamPCMSource::run(std::weak_ptr<StreamPCMSource> weak, std::uint64_t startNumber, std::string url,
                              net::HeaderList headers, Handler handler) {
    auto self = weak.lock();
    if (!self || self->startNumber_ != startNumber) co_return;
    const bool raw = handler.raw != nullptr;

    // The feeder connects at once and its own response tells the resolver what the URL
    // is (a playlist's body included): the server sees one connection per start, and
    // a plain stream, the usual case, costs no round trip of its own.
    auto& feeder = *self->directFeeder_;
    const bool early = !net::PlaylistParser::namesPlaylist(url);
    std::optional<PlaylistResolver::Resolved> resolved;
    std::string answeredURL;
    if (early) {
        rt::Promise<EarlyAnswer> answer;
        auto answered = answer.future();
        feeder.setContinuous(self->continuous);
        feeder.setHandlers(handler.raw, handler.pcm);
        feeder.startEarly(
            url, headers,
            [url](const net::ResponseHead& head) { return PlaylistResolver::readHead(head, url).readsBody(); },
            PlaylistResolver::bodyLimit, [answer](EarlyAnswer a) { answer.set(std::move(a)); });
        const auto a = co_await answered;
        // A stop() or a newer start while the feeder waited: this start is over.
        if (self->startNumber_ != startNumber) co_return;
        resolved = PlaylistResolver::fromResponse(url, a.head, a.body, a.whole);
        answeredURL = a.head && !a.head->url.empty() ? a.head->url : url;
    } else {
        resolved = co_await PlaylistResolver::resolve(url, headers, &self->resolveTransfer_, self->client_);
        // A stop() or a newer start while the resolution ran: this start is over.
        if (self->startNumber_ != startNumber) co_return;
        self->resolveTransfer_ = {};
    }
    const bool direct = resolved && resolved->kind == PlaylistResolver::Resolved::Kind::direct;
    // The early connection plays on when it is the stream (after its redirects too).
    const bool onEarly = early && direct && resolved->url == answeredURL;
    if (early && !onEarly) feeder.stop();
    if (!resolved) {
        sourceLog().info("Stream unresolvable - aborting");
        if (self->onFailure_) self->onFailure_("Stream unresolvable");
        co_return;
    }
    feeder.setContinuous(self->continuous);
    const auto shownURL = net::redactedURL(resolved->url);
    if (!direct) {
        sourceLog().info((raw ? "HLS raw source: " : "HLS source: ") + shownURL);
        if (!self->hlsLoader_) {
            sourceLog().error("No HLS reader - aborting");
            co_return;
        }
        // The playlist read here is the loader's first poll: the server is asked once.
        if (raw) {
            self->hlsLoader_->startRaw(resolved->url, headers, std::move(handler.raw), std::move(resolved->playlist));
        } else {
            self->hlsLoader_->start(resolved->url, headers, std::move(handler.pcm), std::move(resolved->playlist));
        }
        co_return;
    }
    const auto mimeText = resolved->mime.empty() ? std::string("mp3 fallback") : resolved->mime;
    sourceLog().info((raw ? "Direct raw (" : "Direct (") + mimeText + "): " + shownURL);
    if (onEarly && feeder.adoptEarly(resolved->mime)) co_return;
    feeder.stop();
    feeder.setHandlers(std::move(handler.raw), std::move(handler.pcm));
    feeder.start(resolved->url, headers, resolved->mime);
}

}  // namespace tavelo
