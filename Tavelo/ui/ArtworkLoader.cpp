#include "Tavelo/ui/ArtworkLoader.h"

#include "Platform/net/ParsedURL.h"
#include "Tavelo/model/ImageWork.h"
#include "Tavelo/model/ImageCache.h"
#include "Platform/image/ArtworkSquaring.h"

namespace tavelo {

std::shared_ptr<ArtworkLoader> ArtworkLoader::create(std::shared_ptr<ImageCache> cache, std::function<void()> changed,
                                                     rt::NotificationCenter& center) {
    std::shared_ptr<ArtworkLoader> loader(new ArtworkLoader(std::move(cache), std::move(changed)));
    std::weak_ptr<ArtworkLoader> weak = loader;
    loader->catalogObserver_ = center.addObserver("catalogDidUpdate", [weak](const rt::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        self->set(nullptr);
        // Not bound to the key: a later key change does not cancel it.
        load(weak, self->cache_, self->key_, self->maxSide_);
    });
    return loader;
}

ArtworkLoader::ArtworkLoader(std::shared_ptr<ImageCache> cache, std::function<void()> changed)
    : cache_(std::move(cache)), changed_(std::move(changed)) {}

void ArtworkLoader::set(Artwork artwork) {
    if (artwork == artwork_) return;
    artwork_ = std::move(artwork);
    ++revision_;
    if (changed_) changed_();
}

void ArtworkLoader::setKey(const std::string& key) {
    if (started_ && key == key_) return;
    started_ = true;
    key_ = key;
    // The old key's picture beside the new name would be another station's:
    // the placeholder until this key's picture arrives, if ever.
    set(nullptr);
    task_ = load(weak_from_this(), cache_, key, maxSide_);
}

void ArtworkLoader::setMaxSide(int pixels) {
    if (pixels == maxSide_) return;
    const int old = maxSide_;
    maxSide_ = pixels;
    // Made smaller than the new limit allows: load it again.
    const bool grew = old > 0 && (pixels == 0 || pixels > old);
    if (started_ && grew && artwork_ && artwork_->width() >= old) task_ = load(weak_from_this(), cache_, key_, maxSide_);
}

rt::Task ArtworkLoader::load(std::weak_ptr<ArtworkLoader> weak, std::shared_ptr<ImageCache> cache, std::string key,
                             int maxSide) {
    if (key.empty() || !net::ParsedURL::parse(key) || !cache) {
        if (auto self = weak.lock()) self->set(nullptr);
        co_return;
    }
    // Memory, else the disk file, else the network.
    auto fetch = cache->imageData(key);
    std::optional<ImageBytes> bytes = co_await std::move(fetch);
    if (!bytes) co_return;  // nothing found: the placeholder stays
    if (rt::Task::isCurrentCancelled()) co_return;
    rt::Promise<Artwork> promise;
    auto future = promise.future();
    imageWorker(ImageWork::panelArtwork).async([promise, data = std::move(*bytes), maxSide]() mutable {
        const auto decoded = image::Image::decode(data);
        if (!decoded || decoded->isNull()) return promise.set(nullptr);
        image::Image squared = squareArtworkImage(*decoded);
        if (maxSide > 0 && squared.width() > maxSide) squared = squared.scaledToLongerSide(maxSide);
        promise.set(std::make_shared<const image::Image>(std::move(squared)));
    });
    Artwork artwork = co_await future;
    if (rt::Task::isCurrentCancelled()) co_return;
    if (auto self = weak.lock()) self->set(std::move(artwork));
}

}  // namespace tavelo
