#include "Tavelo/history/Thumbnails.h"

#include "Tavelo/model/ImageWork.h"

// Kept apart from the encoder so that the encoder builds without coroutines.
namespace tavelo {

rt::Async<std::optional<ThumbnailBytes>> makeJPEGThumbnailDetached(ThumbnailBytes data, double maxPixelSize,
                                                                    double quality) {
    rt::Promise<std::optional<ThumbnailBytes>> promise;
    imageWorker(ImageWork::historyThumbnails).async([promise, data = std::move(data), maxPixelSize, quality] {
        promise.set(makeJPEGThumbnail(data, maxPixelSize, quality));
    });
    auto future = promise.future();
    auto result = co_await future;
    co_return result;
}

}  // namespace tavelo
