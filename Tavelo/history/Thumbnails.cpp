/*
 * Decodes artwork, shrinks it if it is too large and encodes it as JPEG; any failure gives an
 * empty result.
 */
#include "Tavelo/history/Thumbnails.h"

#include "Platform/image/Image.h"

#include <algorithm>
#include <cmath>

namespace tavelo {

std::optional<ThumbnailBytes> makeJPEGThumbnail(std::span<const std::uint8_t> data, double maxPixelSize,
                                                double quality) {
    // Written as a negation so that NaN is refused too.
    if (data.empty() || !(maxPixelSize >= 1)) return std::nullopt;
    // Artwork is outside input: the decoder refuses huge pictures before allocating.
    image::DecodeLimits limits;
    limits.maxSide = 8192;
    limits.maxPixels = 32LL * 1024 * 1024;
    auto decoded = image::Image::decode(data, limits);
    if (!decoded || decoded->isNull()) return std::nullopt;
    // Capped first, as casting a double beyond the range of int is undefined.
    const int maxSide = static_cast<int>(std::min(maxPixelSize, 1.0e6));
    image::Image scaled = *decoded;
    if (std::max(scaled.width(), scaled.height()) > maxSide) scaled = scaled.scaledToLongerSide(maxSide);
    // The encoder takes whole percent: 0.6 becomes 60.
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    return scaled.encode("jpeg", q);
}

}  // namespace tavelo
