/*
 * Drives an ArtworkLoader against a loopback image server and an image cache, with time under the
 * test's control. A test stores or serves a PNG, sets its URL as the loader's key and pumps until
 * artwork() is no longer null, since the image arrives only after setKey() has returned. The
 * image's width shows which source and size limit won, and revision() tells a new result from the
 * one before it.
 */
#include "Tavelo/ui/ArtworkLoader.h"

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

class Artwork : public ::testing::Test {
protected:
    std::shared_ptr<ArtworkLoader> make() {
        // The callback holds a plain pointer to the fixture. Each test keeps its loader in a local
        // variable, which goes before the fixture does.
        return ArtworkLoader::create(cache, [this] { ++changes; }, center);
    }

    rt::VirtualTime vt;
    rt::NotificationCenter center;
    // Stays above the two references below: members are initialised in declaration order, and both
    // refer into this object.
    test::ImageServer images;
    LoopbackHttpServer& server = images.server;
    std::shared_ptr<ImageCache>& cache = images.cache;
    int changes = 0;
};

TEST_F(Artwork, DiskCopyIsShownWithoutARequestAndSquared) {
    const std::string url = server.url("/logo.png");
    ASSERT_TRUE(images.putOnDisk(url, pngOf(40, 20)));
    auto loader = make();
    loader->setKey(url);
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->artwork() != nullptr; }));
    // The stored picture is 40 by 20. The shorter side is brought up to the longer one, giving 40
    // by 40.
    EXPECT_EQ(loader->artwork()->width(), 40);
    EXPECT_EQ(loader->artwork()->height(), 40);
    EXPECT_TRUE(server.requestsFor("/logo.png").empty());
    EXPECT_TRUE(cache->cachedData(url).has_value());  // the disk copy went into memory
}

TEST_F(Artwork, ALargeLogoIsKeptAtTheLimitAndALargerLimitLoadsItAgain) {
    // Square and small: Qt draws and scales it on this thread, not in its own
    // pool (which ThreadSanitizer cannot follow).
    const std::string url = server.url("/big.png");
    ASSERT_TRUE(images.putOnDisk(url, pngOf(60, 60)));
    auto loader = make();
    // Set before the key, so the first load is already limited and the 60 pixel logo arrives at
    // 42.
    loader->setMaxSide(42);
    loader->setKey(url);
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->artwork() != nullptr; }));
    EXPECT_EQ(loader->artwork()->width(), 42);
    EXPECT_EQ(loader->artwork()->height(), 42);
    const int revision = loader->revision();
    loader->setMaxSide(32);  // a smaller one keeps what is shown
    // 50 is more than the 42 pixels kept, so the picture has to be made again from the 60 pixel
    // source.
    loader->setMaxSide(50);
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->revision() != revision; }));
    EXPECT_EQ(loader->artwork()->width(), 50);
    // Zero lifts the limit, and the logo comes back at its full 60.
    loader->setMaxSide(0);
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->artwork()->width() == 60; }));
}

TEST_F(Artwork, ANewKeyDropsTheLateResultOfTheOldOne) {
    const std::string png = pngOf(30, 30);
    // Sent as 10 bytes and then the rest, paced by 300 ms, so that the key can change while this
    // download is still open.
    server.route("/slow.png", LoopbackHttpServer::Reply::paced({png.substr(0, 10), png.substr(10)}, 300ms, "image/png"));
    server.route("/fast.png", LoopbackHttpServer::Reply::text(pngOf(50, 50), "image/png"));
    auto loader = make();
    loader->setKey(server.url("/slow.png"));
    // Lets the slow load get under way before the key is replaced.
    vt.runUntilIdle();
    loader->setKey(server.url("/fast.png"));
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->artwork() != nullptr; }));
    EXPECT_EQ(loader->artwork()->width(), 50);
    // The slow answer arrives later and changes nothing.
    ASSERT_TRUE(pumpUntil(vt, [&] { return cache->cachedData(server.url("/slow.png")).has_value(); }));
    // The bytes being in the cache does not mean the loader has dealt with them; the remaining
    // work runs first, so a late change would show in the width.
    vt.runUntilIdle();
    EXPECT_EQ(loader->artwork()->width(), 50);
}

TEST_F(Artwork, CatalogUpdateBlanksThenReloads) {
    server.route("/logo.png", LoopbackHttpServer::Reply::text(pngOf(20, 20), "image/png"));
    auto loader = make();
    loader->setKey(server.url("/logo.png"));
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->artwork() != nullptr; }));
    const int before = loader->revision();
    cache->clearAll();
    center.post("catalogDidUpdate");
    // Checked without pumping: the old picture is dropped during post() itself.
    EXPECT_EQ(loader->artwork(), nullptr);
    ASSERT_TRUE(pumpUntil(vt, [&] { return loader->artwork() != nullptr; }));
    // One step for the blank and one for the reloaded picture.
    EXPECT_EQ(loader->revision(), before + 2);

    // No key, or no URL: the placeholder.
    loader->setKey("");
    vt.runUntilIdle();
    EXPECT_EQ(loader->artwork(), nullptr);
    loader->setKey(" not a url");
    vt.runUntilIdle();
    EXPECT_EQ(loader->artwork(), nullptr);
}

}  // namespace
}  // namespace tavelo
