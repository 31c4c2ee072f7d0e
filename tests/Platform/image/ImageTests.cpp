#include "Platform/image/Image.h"

#include <gtest/gtest.h>

using namespace tavelo::image;

namespace {

Bytes makePng(int w, int h) {
    auto canvas = Image::transparentCanvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas->setPixel(x, y, static_cast<uint8_t>(x % 256), 10, 200, 255);
    return *canvas->encode("png");
}

}  // namespace

TEST(Image, DownsamplesOnlyLargerImagesKeepingTheirFormat) {
    EXPECT_FALSE(downsampledImageData(makePng(600, 400), 800).has_value());
    const auto shrunk = downsampledImageData(makePng(1600, 1200), 800);
    ASSERT_TRUE(shrunk.has_value());
    const auto info = Image::probe(*shrunk);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 800);
    EXPECT_EQ(info->height, 600);
    EXPECT_EQ(info->format, "png");
}

TEST(Image, RefusesNonImagesAndOversizedImagesWithoutDecoding) {
    const std::string page = "<html><body>Not found</body></html>";
    const Bytes bytes(page.begin(), page.end());
    EXPECT_FALSE(Image::decode(bytes).has_value());
    EXPECT_FALSE(downsampledImageData(bytes, 800).has_value());
    EXPECT_FALSE(Image::decode(Bytes{}).has_value());
    DecodeLimits tight;
    tight.maxSide = 100;
    EXPECT_FALSE(Image::decode(makePng(200, 10), tight).has_value());
    EXPECT_TRUE(Image::decode(makePng(100, 10), tight).has_value());
}

TEST(Image, ASmallLimitForOneDecodeLeavesLaterImagesAlone) {
    DecodeLimits thumbnail;
    thumbnail.maxSide = 48;
    thumbnail.maxPixels = 48 * 48;
    EXPECT_TRUE(Image::decode(makePng(48, 48), thumbnail).has_value());
    // 1500 x 1500 RGBA needs about 9 MB: more than the thumbnail's own allowance.
    const auto large = Image::decode(makePng(1500, 1500));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->width(), 1500);
}
