/*
 * Checks decoding, size limits and downsampling on PNGs, some built in memory by makePng and some
 * read from test data. Decoding and downsampling answer with an empty optional when they refuse or
 * have nothing to do, so the tests look at has_value before they look at sizes. Scaled pictures
 * are not compared byte for byte: largestDifferenceFromSampled samples the full picture at
 * matching points, and each check sets its own tolerance.
 */
#include "Platform/image/Image.h"

#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace tavelo::image;

namespace {

Bytes makePng(int w, int h) {
    auto canvas = Image::transparentCanvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas->setPixel(x, y, static_cast<uint8_t>(x % 256), 10, 200, 255);
    return *canvas->encode("png");
}

// The largest difference of any channel (premultiplied RGBA8) between `small`
// and `full` read at the centres of `small`'s pixels. The pictures below are
// linear ramps, which smooth scaling keeps at those centres.
int largestDifferenceFromSampled(const Image& small, const Image& full) {
    const auto a = small.rgbaPixels();
    const auto b = full.rgbaPixels();
    int largest = 0;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            // Maps the centre of a small pixel to a full pixel in whole numbers. From 200 to 50
            // wide, x = 0 gives 1 * 200 / 100 = 2 and x = 49 gives 99 * 200 / 100 = 198. With
            // equal sizes it gives x itself, so the same function also compares two pictures pixel
            // by pixel.
            const int fx = (2 * x + 1) * full.width() / (2 * small.width());
            const int fy = (2 * y + 1) * full.height() / (2 * small.height());
            for (int c = 0; c < 4; ++c) {
                const int here = a[(static_cast<size_t>(y) * small.width() + x) * 4 + c];
                const int there = b[(static_cast<size_t>(fy) * full.width() + fx) * 4 + c];
                largest = std::max(largest, std::abs(here - there));
            }
        }
    }
    return largest;
}

}  // namespace

TEST(Image, DownsamplesOnlyLargerImagesKeepingTheirFormat) {
    // The longer side, 600, is within 800, so there is no new data and the caller keeps what it
    // has. Below, 1600 x 1200 is halved to 800 x 600.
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
    // The limit includes its own value: a side of 100 passes and 200 is refused.
    DecodeLimits tight;
    tight.maxSide = 100;
    EXPECT_FALSE(Image::decode(makePng(200, 10), tight).has_value());
    EXPECT_TRUE(Image::decode(makePng(100, 10), tight).has_value());
}

TEST(Image, ASmallLimitForOneDecodeLeavesLaterImagesAlone) {
    // Limits belong to the one call they are passed to. The later decode passes none, and would
    // fail if the thumbnail's limits stayed in force.
    DecodeLimits thumbnail;
    thumbnail.maxSide = 48;
    thumbnail.maxPixels = 48 * 48;
    EXPECT_TRUE(Image::decode(makePng(48, 48), thumbnail).has_value());
    // 1500 x 1500 RGBA needs about 9 MB: more than the thumbnail's own allowance.
    const auto large = Image::decode(makePng(1500, 1500));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->width(), 1500);
}

TEST(Image, SixteenBitPngsDecodeAndScaleAsTheirEightBitCopies) {
    // 200 x 120 ramps: colour across, alpha (where there is one) down.
    struct Case {
        const char* file;
        const char* eightBitCopy;
    };
    const Case cases[] = {
        {"images/logo-rgba16.png", "images/logo-rgba8.png"},
        {"images/logo-rgb16.png", "images/logo-rgb8.png"},
        {"images/logo-graya16.png", "images/logo-graya8.png"},
        {"images/logo-rgba8.png", "images/logo-rgba8.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = tavelo::test::testDataBytes(c.file);
        const auto decoded = Image::decode(bytes);
        const auto reference = Image::decode(tavelo::test::testDataBytes(c.eightBitCopy));
        ASSERT_TRUE(decoded && reference);
        ASSERT_EQ(decoded->width(), 200);
        ASSERT_EQ(decoded->height(), 120);
        // Both pictures are 200 x 120 here, so each pixel meets its own counterpart and only the
        // rounding from 16 to 8 bits may differ, by 1 at most. The scaled copies below get 4, as
        // smoothing adds its own error.
        EXPECT_LE(largestDifferenceFromSampled(*decoded, *reference), 1);

        const Image scaled = decoded->scaledToLongerSide(50);
        ASSERT_EQ(scaled.width(), 50);
        EXPECT_LE(largestDifferenceFromSampled(scaled, *reference), 4);

        // The cache's downsampled copy, as stored and read back.
        const auto stored = downsampledImageData(bytes, 50);
        ASSERT_TRUE(stored);
        const auto readBack = Image::decode(*stored);
        ASSERT_TRUE(readBack);
        EXPECT_LE(largestDifferenceFromSampled(*readBack, *reference), 4);
    }
}
