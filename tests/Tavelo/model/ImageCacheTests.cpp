/*
 * These tests run the image cache against a local HTTP server and a real folder, covering its
 * memory and disk layers, shared downloads, the single retry and downsampling. Requests run as
 * tasks that write into a Pending, while pumpUntil() drives the queue until the test's condition
 * holds. Network traffic takes real time but the retry delay uses virtual time, so a test has to
 * wait until the retry timer exists before it advances the clock. The server's request counts show
 * whether an answer came from the cache.
 */
#include "Tavelo/model/ImageCache.h"

#include "Platform/image/Image.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace std::chrono_literals;
using namespace tavelo;
using tavelo::test::LoopbackHttpServer;
using tavelo::test::pumpUntil;

namespace {

// The few coloured pixels in the left column only give the picture some content. The tests tell
// pictures apart by their size or their bytes. The encoded bytes are returned as a string because
// the server's replies take text.
std::string pngOf(int w, int h) {
    auto canvas = image::Image::transparentCanvas(w, h);
    for (int y = 0; y < h; y += 7) canvas->setPixel(0, y, 200, 10, 10, 255);
    auto bytes = *canvas->encode("png");
    return std::string(bytes.begin(), bytes.end());
}

class ImageCacheTest : public ::testing::Test {
protected:
    // Each test gets a folder with its own name, so the file counts of one are not disturbed by
    // another. XDG_CACHE_HOME has to be set, as a path cannot be built from a null pointer.
    std::filesystem::path folder() const { return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "images-test" / ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // Each call gives a cache with empty memory on the same folder, which is how a restart of the
    // app is imitated.
    std::shared_ptr<ImageCache> makeCache() { return std::make_shared<ImageCache>(folder(), client); }

    // Runs imageData() (or fetchData()) in a task and waits for its result.
    struct Pending {
        // Kept apart from the result, because an empty result is a valid answer for a failed
        // download.
        bool done = false;
        std::optional<ImageBytes> result;
    };
    // The URL is taken by value since the coroutine outlives the call expression that passed it.
    // The cache and the Pending are only referred to, so both must live until the task has
    // finished.
    rt::Task request(ImageCache& cache, std::string url, Pending& out, bool fetchOnly = false) {
        // GCC 12 mishandles co_await inside a conditional expression; keep them apart.
        if (fetchOnly) {
            out.result = co_await cache.fetchData(url);
        } else {
            out.result = co_await cache.imageData(url);
        }
        // Set last, so whoever sees it true can read the result.
        out.done = true;
    }

    // The error code keeps a folder that does not exist from throwing. It counts as no files.
    size_t filesOnDisk() const {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder(), ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the server goes first and the virtual clock last.
    rt::VirtualTime vt;
    net::HttpClient client;
    LoopbackHttpServer server;
};

TEST_F(ImageCacheTest, ConcurrentRequestsShareOneDownloadAndLaterOnesUseDisk) {
    const std::string png = pngOf(40, 30);
    // Sending the body in two parts 50 ms apart keeps the first download open while the second
    // request arrives.
    server.route("/logo.png", LoopbackHttpServer::Reply::paced({png.substr(0, 10), png.substr(10)}, 50ms, "image/png"));
    auto cache = makeCache();
    Pending a, b;
    rt::Task ta = request(*cache, server.url("/logo.png"), a);
    rt::Task tb = request(*cache, server.url("/logo.png"), b);
    ASSERT_TRUE(pumpUntil(vt, [&] { return a.done && b.done; }));
    ASSERT_TRUE(a.result && b.result);
    EXPECT_EQ(*a.result, *b.result);
    EXPECT_EQ(std::string(a.result->begin(), a.result->end()), png);
    // One request for two callers: the second joined the download that was under way.
    EXPECT_EQ(server.requestsFor("/logo.png").size(), 1u);
    // The entry for a finished download must be removed, or later requests would find a download
    // that has already ended.
    EXPECT_EQ(cache->inFlightCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(cache->diskFileURL(server.url("/logo.png"))));

    // A new process (a new cache on the same folder) reads the disk copy without the server.
    auto restarted = makeCache();
    Pending c;
    rt::Task tc = request(*restarted, server.url("/logo.png"), c);
    ASSERT_TRUE(pumpUntil(vt, [&] { return c.done; }));
    EXPECT_EQ(c.result, a.result);
    EXPECT_EQ(server.requestsFor("/logo.png").size(), 1u);
    // Reading from disk also fills the memory layer, which is what this lookup consults.
    ASSERT_TRUE(restarted->cachedImage(server.url("/logo.png")).has_value());

    // Memory given back: the next read comes from the file, still without the server.
    restarted->clearMemory();
    EXPECT_FALSE(restarted->cachedData(server.url("/logo.png")).has_value());
    Pending d;
    rt::Task td = request(*restarted, server.url("/logo.png"), d);
    ASSERT_TRUE(pumpUntil(vt, [&] { return d.done; }));
    EXPECT_EQ(d.result, a.result);
    EXPECT_EQ(server.requestsFor("/logo.png").size(), 1u);

    // Unlike clearMemory(), this removes the files too.
    restarted->clearAll();
    EXPECT_FALSE(restarted->cachedImage(server.url("/logo.png")).has_value());
    EXPECT_EQ(filesOnDisk(), 0u);
}

TEST_F(ImageCacheTest, EmptyBodyIsRetriedOnceAfterTwoSeconds) {
    const std::string png = pngOf(20, 20);
    // Atomic because the server's handler raises it while the test polls it.
    std::atomic<int> hits{0};
    server.handle("/art", [&](const LoopbackHttpServer::RecordedRequest&) {
        // The first hit gets an empty body under a success status, and every later one gets the
        // picture.
        return ++hits == 1 ? LoopbackHttpServer::Reply::text("", "image/png") : LoopbackHttpServer::Reply::text(png, "image/png");
    });
    auto cache = makeCache();
    Pending p;
    rt::Task t = request(*cache, server.url("/art"), p);
    // The retry timer starts only once the empty reply has been handled. Advancing the clock
    // before that would use up the 2 s too early, and the second request would not come when
    // expected.
    ASSERT_TRUE(pumpUntil(vt, [&] { return hits == 1 && vt.queue().timeUntilNextTimer().has_value(); }));
    // At 1.9 s the retry is not yet due. The next 100 ms complete the two seconds.
    vt.advance(1900ms);
    EXPECT_EQ(hits, 1);
    vt.advance(100ms);
    ASSERT_TRUE(pumpUntil(vt, [&] { return p.done; }));
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(hits, 2);
    EXPECT_TRUE(std::filesystem::exists(cache->diskFileURL(server.url("/art"))));
}

TEST_F(ImageCacheTest, ErrorPagesAreNotCachedAndNoThirdAttemptIsMade) {
    server.route("/missing.png", LoopbackHttpServer::Reply::status(404, "<html>Not found</html>"));
    server.route("/page.png", LoopbackHttpServer::Reply::text("<html>hello</html>", "text/html"));
    auto cache = makeCache();
    // One path fails by its status, the other succeeds but delivers HTML. Both are retried once
    // and then end without a result.
    for (const std::string path : {"/missing.png", "/page.png"}) {
        Pending p;
        rt::Task t = request(*cache, server.url(path), p);
        ASSERT_TRUE(pumpUntil(vt, [&] { return server.requestsFor(path).size() == 1 && vt.queue().timeUntilNextTimer().has_value(); }));
        vt.advance(2s);
        ASSERT_TRUE(pumpUntil(vt, [&] { return p.done; }));
        EXPECT_FALSE(p.result.has_value()) << path;
        // A third attempt, if one had been planned, would have time to start here.
        vt.advance(10s);
        EXPECT_EQ(server.requestsFor(path).size(), 2u) << path;
        EXPECT_FALSE(cache->cachedData(server.url(path)).has_value());
    }
    EXPECT_EQ(filesOnDisk(), 0u);
}

TEST_F(ImageCacheTest, DownsamplesLargeImagesAndFetchDataNeverWritesFiles) {
    server.route("/big.png", LoopbackHttpServer::Reply::text(pngOf(1600, 1200), "image/png"));
    server.route("/small.png", LoopbackHttpServer::Reply::text(pngOf(600, 400), "image/png"));
    auto cache = makeCache();
    // Set before the first request, so it applies to both downloads.
    cache->setDownsample(ImageCache::downsampler(800));
    Pending big, small;
    rt::Task tb = request(*cache, server.url("/big.png"), big);
    rt::Task ts = request(*cache, server.url("/small.png"), small, /*fetchOnly=*/true);
    ASSERT_TRUE(pumpUntil(vt, [&] { return big.done && small.done; }));
    const auto bigInfo = image::Image::probe(*big.result);
    ASSERT_TRUE(bigInfo);
    // The longer side is brought down to 800 and the ratio of 4:3 is kept: 1600x1200 becomes
    // 800x600. The 600x400 picture is already within the limit and keeps its width.
    EXPECT_EQ(bigInfo->width, 800);
    EXPECT_EQ(bigInfo->height, 600);
    EXPECT_EQ(bigInfo->format, "png");
    EXPECT_EQ(image::Image::probe(*small.result)->width, 600);
    EXPECT_EQ(filesOnDisk(), 1u);  // only the imageData() download
}

TEST(ImageCacheNaming, LongUrlsSharingAPrefixGetDistinctFiles) {
    // The shared part is 144 characters long and the URLs differ only after it, so names made by
    // cutting off the URL would collide. The name must also be the same on each call, or a stored
    // file could not be found again.
    const std::string base = "https://cdn.example.com/" + std::string(120, 'x');
    EXPECT_NE(ImageCache::diskFileName(base + "/a.png"), ImageCache::diskFileName(base + "/b.png"));
    EXPECT_EQ(ImageCache::diskFileName(base), ImageCache::diskFileName(base));
    EXPECT_EQ(ImageCache::diskFileName(base).size(), 64u);
}

}  // namespace
