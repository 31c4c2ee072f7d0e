/*
 * Checks the making of JPEG thumbnails from image bytes, both called directly and awaited off the
 * main thread. The helpers build test pictures, among them a PNG with a false size in its header;
 * the tests probe the result for its size or expect none. In the awaited tests a counter tells how
 * many coroutines have finished.
 */
#include "Tavelo/history/Thumbnails.h"

#include "Platform/image/Image.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/ImageWork.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavelo {
namespace {

ThumbnailBytes thumbnailSourcePng(int w, int h) {
    auto canvas = image::Image::transparentCanvas(w, h);
    for (int y = 0; y < h; ++y) canvas->setPixel(w / 2, y, 10, 200, 10, 255);
    return *canvas->encode("png");
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // Subtracting the low bit from 0 gives all ones or 0, so the polynomial is mixed in only
        // when that bit was set.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A real PNG whose header claims another size (with a valid checksum).
ThumbnailBytes pngClaiming(std::uint32_t w, std::uint32_t h) {
    ThumbnailBytes png = thumbnailSourcePng(1, 1);
    auto put = [&](std::size_t at, std::uint32_t v) {
        // PNG stores numbers high byte first: 100000 becomes 00 01 86 A0.
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    // The checksum at byte 29 covers the 17 bytes from 12 on, the chunk's type and its 13 data
    // bytes, so it has to be computed after both sizes are in place.
    put(29, crc32(png.data() + 12, 17));
    return png;
}

TEST(Thumbnails, FromWhatTheDecoderReads) {
    const ThumbnailBytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, '!',
                             0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    const ThumbnailBytes smallJpeg = *image::Image::transparentCanvas(20, 40)->encode("jpeg", 90);
    struct Case {
        const char* name;
        ThumbnailBytes data;
        std::optional<std::pair<int, int>> size;
    };
    // The longer side is brought down to 60 and the other follows: 1000 by 500 becomes 60 by 30,
    // while 20 by 40 already fits.
    const std::vector<Case> cases{
        {"wide png", thumbnailSourcePng(1000, 500), std::pair{60, 30}},
        {"small jpeg is not enlarged", smallJpeg, std::pair{20, 40}},
        {"gif", gif, std::pair{1, 1}},
        {"empty", {}, std::nullopt},
        {"garbage", ThumbnailBytes(300, 0x5a), std::nullopt},
        {"huge header", pngClaiming(100000, 100000), std::nullopt},
    };
    for (const auto& c : cases) {
        for (const double quality : {0.6, 0.9}) {
            const auto thumb = makeJPEGThumbnail(c.data, 60, quality);
            ASSERT_EQ(thumb.has_value(), c.size.has_value()) << c.name;
            if (!thumb) continue;
            const auto info = image::Image::probe(*thumb);
            ASSERT_TRUE(info) << c.name;
            EXPECT_EQ(info->format, "jpeg") << c.name;
            EXPECT_EQ(std::pair(info->width, info->height), *c.size) << c.name;
        }
    }
}

TEST(Thumbnails, OffTheMainThreadEachCallGetsItsOwnResult) {
    rt::VirtualTime vt;
    std::vector<std::optional<ThumbnailBytes>> results(3);
    int done = 0;
    // The captures live in the lambda, not in the coroutine, so make has to outlive the coroutines
    // it starts; the wait below for done to reach 3 keeps it in scope.
    auto make = [&](int i, int width) -> rt::Task {
        auto thumb = co_await makeJPEGThumbnailDetached(thumbnailSourcePng(width, 10), 60, 0.6);
        results[static_cast<std::size_t>(i)] = std::move(thumb);
        ++done;
    };
    make(0, 10);
    make(1, 30);
    make(2, 50);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return done == 3; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[static_cast<std::size_t>(i)]);
        // Widths under 60 stay as they are, so 10, 30 and 50 tell whose result landed in which
        // slot.
        EXPECT_EQ(image::Image::probe(*results[static_cast<std::size_t>(i)])->width, 10 + 20 * i);
    }
}

TEST(Thumbnails, FinishingWaitsForEveryThumbnailAskedFor) {
    rt::VirtualTime vt;
    int done = 0;
    auto make = [&]() -> rt::Task {
        co_await makeJPEGThumbnailDetached(thumbnailSourcePng(2000, 2000), 60, 0.6);
        ++done;
    };
    for (int i = 0; i < 3; ++i) make();
    vt.runUntilIdle();  // the tasks start and ask for their thumbnails
    // Waits for the image work itself; the coroutines still need the run below to resume and count
    // themselves.
    finishImageWork();
    vt.runUntilIdle();
    EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace tavelo
