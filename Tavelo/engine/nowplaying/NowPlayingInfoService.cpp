/*
 * Builds the now-playing information from station, song and artwork and publishes it to the
 * centre. A new song or a reconnect replaces the whole record, while artwork and rate changes read
 * the current record, alter one field and write it back. The latest artwork is kept here so that
 * each new record can carry it. Song covers and station logos share one load task, so starting
 * either load cancels the one before.
 */
#include "Tavelo/engine/nowplaying/NowPlayingInfoService.h"

#include "Platform/runtime/MainQueue.h"

#include "Platform/net/ParsedURL.h"
#include "Tavelo/model/ImageWork.h"
#include "Platform/image/ArtworkSquaring.h"

#include <algorithm>
#include <cctype>

namespace tavelo {

namespace {

std::string upper(std::string text) {
    // The unsigned char matters: toupper is undefined for negative values other than EOF, which
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool usableURL(const std::optional<std::string>& text) {
    return text && !text->empty() && net::ParsedURL::parse(*text).has_value();
}

}  // namespace

nowplaying::Artwork makeArtwork(const ImageBytes& bytes) {
    const auto decoded = image::Image::decode(bytes);
    if (!decoded || decoded->isNull()) return nullptr;
    return std::make_shared<const image::Image>(squareArtworkImage(*decoded));
}

const std::string& NowPlayingInfoService::reconnectingTitle() {
    static const std::string title = "Reconnecting\u2026";
    return title;
}

// The constructor is private, so make_shared cannot be used; shared ownership is needed because
// the loads call weak_from_this.
std::shared_ptr<NowPlayingInfoService> NowPlayingInfoService::create(std::shared_ptr<ImageCacheProtocol> imageCache,
                                                                     nowplaying::NowPlayingInfoCenter& center) {
    return std::shared_ptr<NowPlayingInfoService>(new NowPlayingInfoService(std::move(imageCache), center));
}

NowPlayingInfoService::NowPlayingInfoService(std::shared_ptr<ImageCacheProtocol> imageCache,
                                             nowplaying::NowPlayingInfoCenter& center)
    : imageCache_(std::move(imageCache)), center_(center) {}

NowPlayingInfoService::~NowPlayingInfoService() = default;

void NowPlayingInfoService::update(const Station& station, const std::optional<std::string>& artist,
                                   const std::optional<std::string>& title) {
    // A missing title or artist gives the same signature as an empty one. Title A by artist B on
    // station ID gives ID|A|B, and no song at all gives ID||.
    const std::string signature = upper(station.id.uuidString()) + "|" + title.value_or("") + "|" + artist.value_or("");
    if (lastUpdateSignature_ == signature) return;
    lastUpdateSignature_ = signature;

    nowplaying::NowPlayingInfo info;
    info.isLiveStream = true;
    // The new record replaces the old one, so the rate is taken from the playback state that
    // setPlaybackRate last set.
    info.playbackRate = center_.playbackState() == nowplaying::PlaybackState::playing ? 1.0 : 0.0;
    // With a title, the station's name moves to the album line. Without one it becomes the title,
    // and an artist given alone is not shown.
    if (title && !title->empty()) {
        info.title = *title;
        info.albumTitle = station.name;
        if (artist && !artist->empty()) info.artist = *artist;
    } else {
        info.title = station.name;
    }
    info.artwork = currentArtwork_;
    center_.setNowPlayingInfo(std::move(info));
}

void NowPlayingInfoService::showReconnecting(const Station& station) {
    rt::assertOnMainQueue();
    // The prefix sets this apart from the signatures of update, so the same song is written again
    // after a reconnect instead of being skipped.
    const std::string signature = "reconnecting|" + upper(station.id.uuidString());
    if (lastUpdateSignature_ == signature) return;
    lastUpdateSignature_ = signature;

    nowplaying::NowPlayingInfo info;
    info.isLiveStream = true;
    info.playbackRate = 1.0;
    info.title = reconnectingTitle();
    info.albumTitle = station.name;
    info.artwork = currentArtwork_;
    center_.setNowPlayingInfo(std::move(info));
}

void NowPlayingInfoService::loadArtwork(const std::string& url) {
    rt::assertOnMainQueue();
    artworkLoadTask_.cancel();
    artworkLoadTask_ = runSongArtworkLoad(weak_from_this(), imageCache_, url);
}

rt::Task NowPlayingInfoService::runSongArtworkLoad(std::weak_ptr<NowPlayingInfoService> weak,
                                                   std::shared_ptr<ImageCacheProtocol> cache, std::string url) {
    const std::optional<ImageBytes> bytes = co_await cache->fetchData(url);
    // A cover that cannot be fetched leaves the present artwork in place.
    if (!bytes || bytes->empty() || rt::Task::isCurrentCancelled()) co_return;
    // Decoding and squaring stay off the main thread.
    rt::Promise<nowplaying::Artwork> promise;
    auto future = promise.future();
    imageWorker(ImageWork::nowPlayingArtwork).async([promise, bytes = *bytes] { promise.set(makeArtwork(bytes)); });
    const nowplaying::Artwork artwork = co_await future;
    // Checked a second time because another load may have replaced this one while the image was
    // being decoded.
    if (!artwork || rt::Task::isCurrentCancelled()) co_return;
    if (const auto self = weak.lock()) self->applyArtwork(artwork);
}

void NowPlayingInfoService::loadStationArtwork(const Station& station) {
    // Another station asks for its logo afresh, even one that failed before.
    if (logoStation_ != station.id) failedLogo_.reset();
    logoStation_ = station.id;
    if (!usableURL(station.favicon)) {
        currentArtwork_ = nullptr;
        return;
    }
    const std::string& url = *station.favicon;
    if (const auto cached = imageCache_->cachedImage(url); cached && !cached->isNull()) {
        applyArtwork(std::make_shared<const image::Image>(squareArtworkImage(*cached)));
        return;
    }
    // Cleared before the load, so that an update in the meantime does not show the previous
    // picture.
    currentArtwork_ = nullptr;
    artworkLoadTask_.cancel();
    // A logo that failed at 100 s is skipped at 399 s and asked for again from 400 s. The
    // monotonic clock keeps this right when the system time is changed.
    if (failedLogo_ && failedLogo_->url == url &&
        rt::mainQueue().clock().monotonicNow() - failedLogo_->at < kLogoRetryAfter)
        return;
    failedLogo_.reset();
    artworkLoadTask_ = runStationArtworkLoad(weak_from_this(), imageCache_, url);
}

rt::Task NowPlayingInfoService::runStationArtworkLoad(std::weak_ptr<NowPlayingInfoService> weak,
                                                      std::shared_ptr<ImageCacheProtocol> cache, std::string url) {
    const std::optional<ImageBytes> bytes = co_await cache->imageData(url);
    // Leaving here keeps a cancelled load from being recorded as a failed logo.
    if (rt::Task::isCurrentCancelled()) co_return;
    const nowplaying::Artwork artwork = bytes ? makeArtwork(*bytes) : nullptr;
    const auto self = weak.lock();
    if (!self) co_return;
    if (artwork) {
        self->applyArtwork(artwork);
    } else {
        // Missing bytes and bytes that are no image both count as a failure and start the retry
        // wait.
        self->logoFailed(url);
    }
}

void NowPlayingInfoService::logoFailed(const std::string& url) {
    failedLogo_ = FailedLogo{url, rt::mainQueue().clock().monotonicNow()};
}

// Edits the published record, so title and rate stay, and the signature is untouched. With no
// record yet, one holding just the artwork is written.
void NowPlayingInfoService::applyArtwork(nowplaying::Artwork artwork) {
    currentArtwork_ = artwork;
    nowplaying::NowPlayingInfo info = center_.nowPlayingInfo().value_or(nowplaying::NowPlayingInfo{});
    info.artwork = std::move(artwork);
    center_.setNowPlayingInfo(std::move(info));
}

void NowPlayingInfoService::setPlaybackRate(nowplaying::NowPlayingInfoCenter& center, double rate) {
    nowplaying::NowPlayingInfo info = center.nowPlayingInfo().value_or(nowplaying::NowPlayingInfo{});
    info.playbackRate = rate;
    center.setNowPlayingInfo(std::move(info));
    // Any rate above 0 means playing, and 0 means paused.
    center.setPlaybackState(rate > 0 ? nowplaying::PlaybackState::playing : nowplaying::PlaybackState::paused);
}

}  // namespace tavelo
