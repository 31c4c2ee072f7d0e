/*
 * Turns artwork of any shape into a square picture without its transparent margins.
 * squareArtworkImage crops to the box opaqueBounds finds, then draws the result centred on a new
 * canvas.
 */
#include "Platform/image/ArtworkSquaring.h"

#include <algorithm>

namespace tavelo::image {

std::optional<image::Rect> opaqueBounds(const image::Image& img) {
    const int w = img.width();
    const int h = img.height();
    if (img.isNull() || w <= 0 || h <= 0) return std::nullopt;
    const std::vector<uint8_t> pixels = img.rgbaPixels();
    // The box starts inside out, so the first visible pixel sets all four edges and a maxX still
    // at -1 means none was found.
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            if (row[x * 4 + 3] > 8) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < minX || maxY < minY) return std::nullopt;
    return image::Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

image::Image squareArtworkImage(const image::Image& input) {
    if (input.isNull()) return input;
    image::Image kept = input;
    if (auto box = opaqueBounds(input)) {
        // Without a visible pixel the whole frame is kept.
        if (auto cut = input.cropped(*box)) kept = std::move(*cut);
    }
    const int w = kept.width();
    const int h = kept.height();
    const int side = std::max(w, h);
    if (side <= 0) return input;
    auto canvas = image::Image::transparentCanvas(side, side);
    if (!canvas) return input;
    // The larger ratio covers the square. A 200x100 picture gives side 200, scale 2 and a drawn
    // size of 400x200 at x = -100, so 100 pixels are cut off left and right.
    const double scale = std::max(static_cast<double>(side) / std::max(w, 1), static_cast<double>(side) / std::max(h, 1));
    const double drawnW = w * scale;
    const double drawnH = h * scale;
    canvas->drawImage(kept, image::RectF{(side - drawnW) * 0.5, (side - drawnH) * 0.5, drawnW, drawnH});
    canvas->setTemplate(input.isTemplate());
    return std::move(*canvas);
}

}  // namespace tavelo::image
