/*
 * Checks that artwork becomes a filled square: the visible part is found by its alpha, its longer
 * side gives the side of the square, and the picture is enlarged about its centre until it covers
 * that square. Test pictures come from makeImage, whose red rises with x, so redAt can tell which
 * source column ended up at an output pixel.
 */
#include "Platform/image/ArtworkSquaring.h"

#include <gtest/gtest.h>

using namespace tavelo;
using tavelo::image::Image;

namespace {

// A w×h transparent image with an opaque block whose colour encodes its x position.
Image makeImage(int w, int h, image::Rect opaque, uint8_t alpha = 255) {
    auto img = *Image::transparentCanvas(w, h);
    // Red runs from 0 at the left edge to 255 at the right: in a 100 wide image x = 25 gives 25 *
    // 255 / 99 = 64. The divisor is at least 1, so a width of 1 does not divide by zero.
    for (int y = opaque.y; y < opaque.y + opaque.height; ++y)
        for (int x = opaque.x; x < opaque.x + opaque.width; ++x)
            img.setPixel(x, y, static_cast<uint8_t>((x * 255) / std::max(1, w - 1)), 0, 0, alpha);
    return img;
}

int redAt(const Image& img, int x, int y) {
    const auto px = img.rgbaPixels();
    return px[(static_cast<size_t>(y) * img.width() + x) * 4];
}

}  // namespace

TEST(ArtworkSquaring, OpaqueBoundsUsesAlphaAboveEight) {
    struct Case {
        const char* name;
        Image image;
        std::optional<image::Rect> expected;
    };
    // Two single pixels span the box: x from 2 to 9 is 8 wide and y from 1 to 5 is 5 high, both
    // ends included.
    auto corner = *Image::transparentCanvas(10, 6);
    corner.setPixel(9, 5, 0, 0, 0, 9);
    corner.setPixel(2, 1, 0, 0, 0, 9);
    const Case cases[] = {
        {"alpha 8 only counts as transparent", makeImage(10, 10, {2, 2, 4, 4}, 8), std::nullopt},
        {"alpha 9 at corners reaches them", corner, image::Rect{2, 1, 8, 5}},
        {"block inside margins", makeImage(64, 64, {12, 22, 40, 20}), image::Rect{12, 22, 40, 20}},
        {"fully transparent", *Image::transparentCanvas(5, 5), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(opaqueBounds(c.image), c.expected) << c.name;
}

TEST(ArtworkSquaring, WideAndTallPicturesFillTheSquareCentred) {
    // 100×50 opaque: side 100, drawn 200×100 at (-50, 0): shows the middle half, enlarged.
    const Image wide = makeImage(100, 50, {0, 0, 100, 50});
    const Image squaredWide = squareArtworkImage(wide);
    EXPECT_EQ(squaredWide.width(), 100);
    EXPECT_EQ(squaredWide.height(), 100);
    EXPECT_EQ(squaredWide.alphaAt(0, 0), 255);
    EXPECT_EQ(squaredWide.alphaAt(99, 99), 255);
    // At scale 2 and offset -50, output x = 0 shows source (0 + 50) / 2 = 25 and x = 99 shows
    // 74.5. Neighbouring columns differ by about 2.6 in red, so 6 allows for roughly two columns
    // of smoothing.
    EXPECT_NEAR(redAt(squaredWide, 0, 50), redAt(wide, 25, 25), 6);
    EXPECT_NEAR(redAt(squaredWide, 99, 50), redAt(wide, 74, 25), 6);

    const Image tall = makeImage(50, 100, {0, 0, 50, 100});
    const Image squaredTall = squareArtworkImage(tall);
    EXPECT_EQ(squaredTall.width(), 100);
    EXPECT_EQ(squaredTall.height(), 100);
    EXPECT_EQ(squaredTall.alphaAt(50, 0), 255);
    EXPECT_EQ(squaredTall.alphaAt(50, 99), 255);
}

TEST(ArtworkSquaring, CropsMarginsAndKeepsSquareImagesAndTemplates) {
    // A 64×64 logo whose visible part is a 40×20 block gives 40×40.
    const Image logo = makeImage(64, 64, {12, 22, 40, 20});
    const Image squared = squareArtworkImage(logo);
    EXPECT_EQ(squared.width(), 40);
    EXPECT_EQ(squared.height(), 40);
    EXPECT_EQ(squared.alphaAt(0, 0), 255);

    Image square = makeImage(30, 30, {0, 0, 30, 30});
    // An image that is already square must come back with identical pixels, not resampled, and
    // with its template flag intact.
    square.setTemplate(true);
    const Image same = squareArtworkImage(square);
    EXPECT_EQ(same.width(), 30);
    EXPECT_EQ(same.rgbaPixels(), square.rgbaPixels());
    EXPECT_TRUE(same.isTemplate());

    // Nothing visible (alpha 8): not cropped, squared whole.
    const Image faint = makeImage(20, 10, {0, 0, 20, 10}, 8);
    const Image squaredFaint = squareArtworkImage(faint);
    EXPECT_EQ(squaredFaint.width(), 20);
    EXPECT_EQ(squaredFaint.height(), 20);

    const Image empty;
    EXPECT_TRUE(squareArtworkImage(empty).isNull());
}
