#pragma once
// Images served on loopback to an image cache of the test's own: the server
// counts the requests per path; the cache keeps its files in a new folder of
// the running test under XDG_CACHE_HOME.
//
//   test::ImageServer images;
//   images.server.route("/a.png", LoopbackHttpServer::Reply::text(test::pngOf(10, 10), "image/png"));
//   … load images.server.url("/a.png") through images.cache …
//   EXPECT_EQ(images.requests("/a.png"), 1u);

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/image/Image.h"
#include "Platform/net/HttpClient.h"
#include "Tavelo/model/ImageCache.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tavelo::test {

// A w × h PNG of one colour.
inline std::string pngOf(int w, int h) {
    auto canvas = image::Image::transparentCanvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas->setPixel(x, y, 10, 120, 200, 255);
    auto bytes = *canvas->encode("png");
    return std::string(bytes.begin(), bytes.end());
}

struct ImageServer {
    static std::filesystem::path newFolder() {
        static int serial = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return foundation::xdg::cacheHome() / "image-server" /
               ((test ? std::string(test->name()) : std::string("image")) + "-" + std::to_string(++serial));
    }
    std::size_t requests(const std::string& path) const { return server.requestsFor(path).size(); }
    // Writes `bytes` where the cache keeps its disk copy of `url`.
    bool putOnDisk(const std::string& url, const std::string& bytes) const {
        std::filesystem::create_directories(cache->diskFolder());
        return foundation::writeFileAtomically(cache->diskFileURL(url), bytes);
    }

    net::HttpClient client;
    LoopbackHttpServer server;
    std::shared_ptr<ImageCache> cache = std::make_shared<ImageCache>(newFolder(), client);
};

}  // namespace tavelo::test
