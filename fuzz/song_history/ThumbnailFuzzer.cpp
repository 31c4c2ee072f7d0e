// Arbitrary bytes as artwork: a thumbnail is a JPEG within the size asked for,
// or nothing.

#include "Tavelo/history/Thumbnails.h"

#include "Platform/image/Image.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto thumb = tavelo::makeJPEGThumbnail(std::span<const std::uint8_t>(data, size), 60, 0.6);
    if (!thumb) return 0;
    const auto info = tavelo::image::Image::probe(*thumb);
    if (!info || info->format != "jpeg" || info->width > 60 || info->height > 60) std::abort();
    return 0;
}
