/*
 * Turns the text of the logo field into a preview image. A change of text goes through `setURL`,
 * which either clears the logo or schedules `load` on the debouncer; `load` fetches the bytes,
 * hands decoding to a worker and comes back to the model through `set`. The coroutine holds only a
 * weak pointer, and `stillWanted` compares its URL with the current trimmed text, so a slow answer
 * for older text is dropped.
 */
#include "Tavelo/favorites/LogoPreviewModel.h"

#include "Platform/net/ParsedURL.h"
#include "Tavelo/model/ImageWork.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/model/ImageCache.h"

namespace tavelo {

namespace {

std::string spacesAndTabsTrimmed(const std::string& text) { return std::string(text::trimmedSpacesAndTabs(text)); }

}  // namespace

std::shared_ptr<LogoPreviewModel> LogoPreviewModel::create(std::shared_ptr<ImageCache> cache,
                                                           std::function<void()> changed) {
    return std::shared_ptr<LogoPreviewModel>(new LogoPreviewModel(std::move(cache), std::move(changed)));
}

LogoPreviewModel::LogoPreviewModel(std::shared_ptr<ImageCache> cache, std::function<void()> changed)
    : cache_(std::move(cache)), changed_(std::move(changed)) {}

void LogoPreviewModel::set(Logo logo) {
    // Pointers are compared, not pixels: the same picture decoded again counts as a change, while
    // null over null bumps no revision and calls nobody.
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
        // A pending load is cancelled before the logo goes; one already running is stopped later
        // by `stillWanted`, since the text no longer matches its URL.
        debouncer_.cancel();
        set(nullptr);
        return;
    }
    debouncer_.schedule([weak = weak_from_this(), cache = cache_, url]() { return load(weak, cache, url); });
}

rt::Async<void> LogoPreviewModel::load(std::weak_ptr<LogoPreviewModel> weak, std::shared_ptr<ImageCache> cache,
                                       std::string url) {
    // Memory, else the disk file, else the network.
    auto fetch = cache->imageData(url);
    std::optional<ImageBytes> bytes = co_await std::move(fetch);
    if (!bytes) co_return;  // nothing came: the preview keeps what it shows
    if (rt::Task::isCurrentCancelled()) co_return;
    rt::Promise<Logo> promise;
    auto future = promise.future();
    imageWorker(ImageWork::logoPreview).async([promise, data = std::move(*bytes)]() mutable {
        const auto decoded = image::Image::decode(data, image::DecodeLimits{});
        if (!decoded || decoded->isNull()) {
            promise.set(nullptr);
            return;
        }
        // A 1000 by 500 image becomes 192 by 96; one within 192 on both sides keeps its size.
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
