#include "Tavelo/history/Thumbnails.h"

#include "Platform/runtime/SerialQueue.h"

// Kept apart from the encoder so that the encoder builds without coroutines.
namespace tavelo {

namespace {

rt::SerialQueue& thumbnailQueue() {
    // Left running at exit: work posted while the process ends must find it.
    static auto* queue = new rt::SerialQueue("tavelo.history-thumbnails");
    return *queue;
}

}  // namespace

rt::Async<std::optional<ThumbnailBytes>> makeJPEGThumbnailDetached(ThumbnailBytes data, double maxPixelSize,
                                                                    double quality) {
    rt::Promise<std::optional<ThumbnailBytes>> promise;
    thumbnailQueue().async([promise, data = std::move(data), maxPixelSize, quality] {
        promise.set(makeJPEGThumbnail(data, maxPixelSize, quality));
    });
    auto future = promise.future();
    auto result = co_await future;
    co_return result;
}

void finishThumbnails() { thumbnailQueue().sync([] {}); }

}  // namespace tavelo
