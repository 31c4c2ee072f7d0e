#pragma once

#include "Platform/image/Image.h"
#include "Platform/runtime/Task.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

using ImageBytes = std::vector<std::uint8_t>;

// The image cache as the engines' now-playing information holds it. Main thread.
class ImageCacheProtocol {
public:
    // Image bytes → smaller image bytes, or nothing to keep them unchanged.
    using Downsample = std::function<std::optional<ImageBytes>(const ImageBytes&)>;

    virtual ~ImageCacheProtocol() = default;

    // Memory only.
    virtual std::optional<ImageBytes> cachedData(const std::string& url) const = 0;
    // Memory only.
    virtual void store(const ImageBytes& data, const std::string& url) = 0;
    // Memory, else disk, else one shared download with one retry.
    virtual rt::Async<std::optional<ImageBytes>> imageData(std::string url) = 0;
    // Memory, else disk; never downloads.
    virtual std::optional<image::Image> cachedImage(const std::string& urlString) = 0;
    // Memory, else one download that is never written to disk.
    virtual rt::Async<std::optional<ImageBytes>> fetchData(std::string url) = 0;
    // Empties memory and the cache folder.
    virtual void clearAll() = 0;
    // Replaces the step every downloaded image passes through.
    virtual void setDownsample(Downsample downsample) = 0;
};

}  // namespace tavelo
