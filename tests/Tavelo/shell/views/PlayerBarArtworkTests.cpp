// The player bar's picture follows the station it names: a new station whose
// logo fails or is still on its way shows the placeholder, never the previous
// station's logo. Logos come from a loopback server through an image cache.

#include "Tavelo/panel/views/PlayerBarController.h"

#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "ShellViewTestSupport.h"
#include "tests/support/ImageServer.h"
#include "tests/support/StandInModels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

using test::LoopbackHttpServer;
using test::pngOf;
using test::settle;
using test::settleUntil;

class PlayerBarArtwork : public ::testing::Test, protected test::StandInModels {
protected:
    PlayerBarArtwork() {
        test::shellViewApplication();
        PanelController::Services services;
        services.favorites = favorites;
        services.player = player;
        services.settings = &settings;
        panel = std::make_unique<PanelController>(std::move(services));
        PlayerBarController::Services barServices;
        barServices.favorites = favorites;
        barServices.player = player;
        barServices.settings = &settings;
        barServices.imageCache = images.cache;
        bar = std::make_unique<PlayerBarController>(std::move(barServices), *panel);
    }

    Station stationWithLogo(const std::string& name, const std::string& path) {
        Station s = test::loopbackStation(name);
        s.favicon = images.server.url(path);
        return s;
    }
    // The side of the picture the bar shows; 0 for the placeholder.
    int shownSide() const {
        if (bar->artwork().isEmpty()) return 0;
        return ArtworkImages::shared().get(bar->artwork()).width();
    }

    test::ImageServer images;
    std::unique_ptr<PanelController> panel;
    std::unique_ptr<PlayerBarController> bar;
};

TEST_F(PlayerBarArtwork, ANewStationShowsThePlaceholderUntilItsOwnLogoArrives) {
    const std::string slow = pngOf(30, 30);
    struct Case {
        const char* what;
        LoopbackHttpServer::Reply logo;
        int finalSide;  // 0: the placeholder stays
    };
    const Case cases[] = {
        {"404", LoopbackHttpServer::Reply::status(404, "Not Found"), 0},
        {"broken", LoopbackHttpServer::Reply::text("<html>not a picture</html>", "image/png"), 0},
        {"slow", LoopbackHttpServer::Reply::paced({slow.substr(0, 16), slow.substr(16)}, 1500ms, "image/png"), 30},
    };
    images.server.route("/first.png", LoopbackHttpServer::Reply::text(pngOf(50, 50), "image/png"));
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        player->setCurrentStation(stationWithLogo("First", "/first.png"));
        ASSERT_TRUE(settleUntil([&] { return shownSide() == 50; }));

        const std::string path = "/next-" + std::to_string(++serial) + ".png";
        images.server.route(path, c.logo);
        player->setCurrentStation(stationWithLogo("Next", path));
        ASSERT_TRUE(settleUntil([&] { return bar->firstLine() == "Next"; }));
        EXPECT_EQ(shownSide(), 0) << "another station's logo beside the name";
        EXPECT_TRUE(ArtworkImages::shared().get(QStringLiteral("image://artwork/bar")).isNull());

        // Every answer in (a failed one is tried once more).
        ASSERT_TRUE(settleUntil([&] { return images.requests(path) > 0 && images.cache->inFlightCount() == 0; }));
        settle();
        if (c.finalSide == 0) {
            EXPECT_EQ(shownSide(), 0);
        } else {
            ASSERT_TRUE(settleUntil([&] { return shownSide() == c.finalSide; }));
        }
    }

    // The previous station's logo answering late does not replace the current one.
    images.server.route("/late.png", LoopbackHttpServer::Reply::paced({slow.substr(0, 16), slow.substr(16)}, 800ms, "image/png"));
    images.server.route("/current.png", LoopbackHttpServer::Reply::text(pngOf(40, 40), "image/png"));
    player->setCurrentStation(stationWithLogo("Late", "/late.png"));
    ASSERT_TRUE(settleUntil([&] { return images.requests("/late.png") > 0; }));
    player->setCurrentStation(stationWithLogo("Current", "/current.png"));
    ASSERT_TRUE(settleUntil([&] { return shownSide() == 40; }));
    ASSERT_TRUE(settleUntil([&] { return images.cache->cachedData(images.server.url("/late.png")).has_value(); }));
    settle();
    EXPECT_EQ(shownSide(), 40);
    EXPECT_EQ(bar->firstLine(), "Current");
}

}  // namespace
}  // namespace tavelo
