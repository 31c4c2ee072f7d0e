#pragma once

// Small JPEG renditions of song artwork for history rows.

#include "Platform/runtime/Task.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavelo {

using ThumbnailBytes = std::vector<std::uint8_t>;

// JPEG data whose longer side is at most maxPixelSize (never enlarged, the
// proportions kept), at quality 0…1; nothing when the data is no image the
// decoder reads within its limits or cannot be encoded. Any thread.
std::optional<ThumbnailBytes> makeJPEGThumbnail(std::span<const std::uint8_t> data, double maxPixelSize,
                                                double quality);

// The same on a worker thread; the caller resumes on the main queue.
rt::Async<std::optional<ThumbnailBytes>> makeJPEGThumbnailDetached(ThumbnailBytes data, double maxPixelSize,
                                                                    double quality);

}  // namespace tavelo
