/*
 * Drives a logo preview with virtual time against a loopback HTTP server and checks which picture
 * is shown and how many requests that took. The fixture owns the clock, the image server with its
 * cache, and the preview built on that cache. Network answers arrive on real threads, so moving
 * the clock past the debounce is not enough: a test also pumps the main queue before it looks at a
 * loaded logo.
 */
#include "Tavelo/favorites/LogoPreviewModel.h"

#include "Platform/image/Image.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/ImageCache.h"
#include "tests/support/ImageServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

using test::LoopbackHttpServer;
using test::pngOf;
using test::pumpUntil;

class LogoPreview : public ::testing::Test {
protected:
    int width() const { return preview->logo() ? preview->logo()->width() : 0; }
    std::size_t requests(const std::string& path) const { return images.requests(path); }
    // Lets the debounce run out and the load finish (network on real threads).
    void settle() {
        vt.advance(LogoPreviewModel::kDebounce);
        // Read after the advance, so a revision change made during the advance does not end the
        // wait. The result of pumpUntil is dropped; if nothing changes within 2 s, the caller's
        // own checks have to show it.
        const int before = preview->revision();
        pumpUntil(vt, [&] { return preview->revision() != before; }, 2s);
    }

    rt::VirtualTime vt;
    test::ImageServer images;
    // References into images, so images has to be declared first. The preview is then built from
    // the cache reference and has to come last.
    LoopbackHttpServer& server = images.server;
    std::shared_ptr<ImageCache>& cache = images.cache;
    std::shared_ptr<LogoPreviewModel> preview = LogoPreviewModel::create(cache, nullptr);
};

TEST_F(LogoPreview, ThreeEditsWithinTheDebounceMakeOneRequest) {
    server.route("/a.png", LoopbackHttpServer::Reply::text(pngOf(10, 10), "image/png"));
    server.route("/ab.png", LoopbackHttpServer::Reply::text(pngOf(20, 20), "image/png"));
    server.route("/abc.png", LoopbackHttpServer::Reply::text(pngOf(30, 30), "image/png"));
    preview->setURL(server.url("/a.png"));
    vt.advance(100ms);
    // The edits come at 0, 100 and 440 ms and the first check at 780 ms. An edit restarts the
    // wait, so 340 ms after the last one nothing is shown yet.
    preview->setURL(server.url("/ab.png"));
    vt.advance(340ms);
    preview->setURL(" " + server.url("/abc.png") + "\t");
    vt.advance(340ms);
    EXPECT_EQ(width(), 0);
    settle();
    EXPECT_EQ(width(), 30);
    EXPECT_EQ(requests("/a.png") + requests("/ab.png"), 0u);
    EXPECT_EQ(requests("/abc.png"), 1u);
}

TEST_F(LogoPreview, BlankOrNonURLTextShowsThePlaceholderWithoutARequest) {
    server.route("/logo.png", LoopbackHttpServer::Reply::text(pngOf(40, 40), "image/png"));
    preview->setURL(server.url("/logo.png"));
    settle();
    ASSERT_EQ(width(), 40);
    for (const char* text : {"   ", "not a url", ""}) {
        // Puts a valid URL in the wait again, so the text set next also has to cancel that load.
        preview->setURL(server.url("/logo.png"));
        preview->setURL(text);
        EXPECT_EQ(width(), 0) << text;  // at once
        vt.advance(1s);
        EXPECT_EQ(width(), 0) << text;
    }
    EXPECT_EQ(requests("/logo.png"), 1u);
}

TEST_F(LogoPreview, ClearingDuringTheWaitCancelsTheLoad) {
    server.route("/logo.png", LoopbackHttpServer::Reply::text(pngOf(40, 40), "image/png"));
    preview->setURL(server.url("/logo.png"));
    vt.advance(200ms);
    preview->setURL("");
    vt.advance(1s);
    // The condition stays false, so this pumps for the full 100 ms and gives a request that
    // slipped through time to show up.
    pumpUntil(vt, [] { return false; }, 100ms);
    EXPECT_EQ(width(), 0);
    EXPECT_EQ(requests("/logo.png"), 0u);
}

TEST_F(LogoPreview, AFailedFetchKeepsTheOldLogo) {
    server.route("/logo.png", LoopbackHttpServer::Reply::text(pngOf(40, 40), "image/png"));
    preview->setURL(server.url("/logo.png"));
    settle();
    ASSERT_EQ(width(), 40);
    const int revision = preview->revision();
    preview->setURL(server.url("/missing.png"));  // 404, then the cache's retry 2 s later
    vt.advance(LogoPreviewModel::kDebounce);
    // Virtual time moves on while the answers come in from the server's thread.
    for (int i = 0; i < 100 && requests("/missing.png") < 2; ++i) {
        // At most 100 rounds of 100 ms, so 10 s of virtual time; a retry after 2 s needs about 20
        // of them.
        pumpUntil(vt, [] { return false; }, 20ms);
        vt.advance(100ms);
    }
    pumpUntil(vt, [] { return false; }, 100ms);
    EXPECT_EQ(requests("/missing.png"), 2u);
    EXPECT_EQ(width(), 40);
    EXPECT_EQ(preview->revision(), revision);
}

TEST_F(LogoPreview, CachedBytesThatAreNoImageShowThePlaceholder) {
    server.route("/logo.png", LoopbackHttpServer::Reply::text(pngOf(40, 40), "image/png"));
    preview->setURL(server.url("/logo.png"));
    settle();
    ASSERT_EQ(width(), 40);
    const std::string broken = server.url("/broken.png");
    const std::string text = "plain text, no picture";
    // The cache answers for this URL, so no request goes out. Unlike a failed fetch, content that
    // cannot be decoded takes the old logo away.
    cache->store(ImageBytes(text.begin(), text.end()), broken);
    preview->setURL(broken);
    settle();
    EXPECT_EQ(width(), 0);
    EXPECT_EQ(requests("/broken.png"), 0u);
}

TEST_F(LogoPreview, ADiskHitMakesNoRequestAndLargeLogosAreScaled) {
    const std::string url = server.url("/disk.png");
    // 400 by 200 is scaled until the longer side is kMaxSide; the kept ratio gives half of that as
    // the height.
    ASSERT_TRUE(images.putOnDisk(url, pngOf(400, 200)));
    preview->setURL(url);
    settle();
    EXPECT_EQ(width(), LogoPreviewModel::kMaxSide);
    EXPECT_EQ(preview->logo()->height(), LogoPreviewModel::kMaxSide / 2);
    EXPECT_EQ(requests("/disk.png"), 0u);
    EXPECT_TRUE(cache->cachedData(url).has_value());
}

TEST_F(LogoPreview, ADelayedOlderLoadNeverReplacesTheNewerLogo) {
    const std::string a = pngOf(10, 10);
    server.route("/a.png", LoopbackHttpServer::Reply::paced({a.substr(0, 8), a.substr(8)}, 300ms, "image/png"));
    server.route("/b.png", LoopbackHttpServer::Reply::text(pngOf(50, 50), "image/png"));
    preview->setURL(server.url("/a.png"));
    vt.advance(LogoPreviewModel::kDebounce);
    // A's request has to be out before the URL changes. Otherwise B would just replace a load
    // still in its debounce, and no late answer would be tested.
    ASSERT_TRUE(pumpUntil(vt, [&] { return requests("/a.png") == 1; }, 2s));
    preview->setURL(server.url("/b.png"));
    settle();
    EXPECT_EQ(width(), 50);
    // A's bytes arrive later (the cache keeps them) and change nothing here.
    ASSERT_TRUE(pumpUntil(vt, [&] { return cache->cachedData(server.url("/a.png")).has_value(); }, 3s));
    pumpUntil(vt, [] { return false; }, 100ms);
    EXPECT_EQ(width(), 50);
}

}  // namespace
}  // namespace tavelo
