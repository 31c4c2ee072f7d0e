#pragma once

#include "Platform/image/Image.h"

#include <optional>

namespace tavelo::image {

// The box holding the pixels whose alpha exceeds 8, in pixel coordinates with
// the origin at the top-left pixel; nothing when no pixel is visible.
std::optional<image::Rect> opaqueBounds(const image::Image& image);

// Crops artwork to its visible pixels and fills a square canvas with it
// (aspect-fill, centred): the side is the cropped picture's longer dimension,
// and the shorter one is scaled up to cover the square. Returns the input
// unchanged when there is nothing to draw or no canvas can be made.
image::Image squareArtworkImage(const image::Image& image);

}  // namespace tavelo::image
