#include "Tavelo/favorites/LogoPreviewModel.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/runtime/SerialQueue.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/model/ImageCache.h"

namespace tavelo {

namespace {

constexpr std::size_t kMaxDiskBytes = 16u << 20;

rt::SerialQueue& decodeQueue() {
    static rt::SerialQueue queue("tavelo.logo-preview");
    return queue;
}

std::string spacesAndTabsTrimmed(const std::string& text) { return std::string(text::trimmedSpacesAndTabs(text)); }

}  // namespace

std::shared_ptr<LogoPreviewModel> LogoPreviewModel::create(std::shared_ptr<ImageCache> cache,
                                                           std::function<void()> changed) {
    return std::shared_ptr<LogoPreviewModel>(new LogoPreviewModel(std::move(cache), std::move(changed)));
}

LogoPreviewModel::LogoPreviewModel(std::shared_ptr<ImageCache> cache, std::function<void()> changed)
    : cache_(std::move(cache)), changed_(std::move(changed)) {}

void LogoPreviewModel::set(Logo logo) {
    if (logo == logo_) return;
    logo_ = std::move(logo);
    ++revision_;
    if (changed_) changed_();
}

bool LogoPreviewModel::stillWanted(const std::string& url) const { return spacesAndTabsTrimmed(text_) == url; }

void LogoPreviewModel::setURL(const std::string& text) {
    if (started_ && text == text_) return;
    started_ = true;
    text_ = text;
    const std::string url = spacesAndTabsTrimmed(text);
    if (url.empty() || !net::ParsedURL::parse(url) || !cache_) {
        debouncer_.cancel();
        set(nullptr);
        return;
    }
    debouncer_.schedule([weak = weak_from_this(), cache = cache_, url]() { return load(weak, cache, url); });
}

rt::Async<void> LogoPreviewModel::load(std::weak_ptr<LogoPreviewModel> weak, std::shared_ptr<ImageCache> cache,
                                       std::string url) {
    std::optional<ImageBytes> bytes = cache->cachedData(url);
    if (!bytes) {
        const auto disk = foundation::readFileLimited(cache->diskFileURL(url), kMaxDiskBytes);
        if (disk.status == foundation::FileReadResult::Status::ok) {
            bytes = ImageBytes(disk.bytes.begin(), disk.bytes.end());
            cache->store(*bytes, url);
        }
    }
    if (!bytes) {
        auto fetch = cache->imageData(url);
        std::optional<ImageBytes> fetched = co_await std::move(fetch);
        if (!fetched) co_return;  // nothing came: the preview keeps what it shows
        bytes = std::move(fetched);
    }
    if (rt::Task::isCurrentCancelled()) co_return;
    rt::Promise<Logo> promise;
    auto future = promise.future();
    decodeQueue().async([promise, data = std::move(*bytes)]() mutable {
        const auto decoded = image::Image::decode(data, image::DecodeLimits{});
        if (!decoded || decoded->isNull()) {
            promise.set(nullptr);
            return;
        }
        const bool large = decoded->width() > kMaxSide || decoded->height() > kMaxSide;
        promise.set(std::make_shared<const image::Image>(large ? decoded->scaledToLongerSide(kMaxSide) : *decoded));
    });
    Logo logo = co_await future;
    auto self = weak.lock();
    // A result counts only while the field still holds its URL.
    if (!self || rt::Task::isCurrentCancelled() || !self->stillWanted(url)) co_return;
    self->set(std::move(logo));
}

}  // namespace tavelo
