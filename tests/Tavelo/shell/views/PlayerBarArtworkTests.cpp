// The player bar's picture follows the station it names: a new station whose
// logo fails or is still on its way shows the placeholder, never the previous
// station's logo. The panel as the program shows it, logos from a loopback server.

#include "Tavelo/panel/views/PlayerBarController.h"

#include "Tavelo/model/ImageCache.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/ImageServer.h"
#include "tests/support/LoopbackHttpServer.h"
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
    PlayerBarArtwork() : shell(test::shownPanel(*this)), bar(shell->bar()), cache(ImageCache::shared()) {}

    Station stationWithLogo(const std::string& name, const std::string& path) {
        Station s = test::loopbackStation(name);
        s.favicon = server.url(path);
        return s;
    }
    // The side of the picture the bar shows; 0 for the placeholder.
    int shownSide() const {
        if (bar.artwork().isEmpty()) return 0;
        return ArtworkImages::shared().get(bar.artwork()).width();
    }

    LoopbackHttpServer server;
    std::unique_ptr<DesktopShell> shell;
    PlayerBarController& bar;
    ImageCache& cache;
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
    server.route("/first.png", LoopbackHttpServer::Reply::text(pngOf(50, 50), "image/png"));
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        player->setCurrentStation(stationWithLogo("First", "/first.png"));
        ASSERT_TRUE(settleUntil([&] { return shownSide() == 50; }));

        const std::string path = "/next-" + std::to_string(++serial) + ".png";
        server.route(path, c.logo);
        player->setCurrentStation(stationWithLogo("Next", path));
        ASSERT_TRUE(settleUntil([&] { return bar.firstLine() == "Next"; }));
        EXPECT_EQ(shownSide(), 0) << "another station's logo beside the name";
        EXPECT_TRUE(ArtworkImages::shared().get(QStringLiteral("image://artwork/bar")).isNull());

        // Every answer in (a failed one is tried once more).
        ASSERT_TRUE(settleUntil([&] { return !server.requestsFor(path).empty() && cache.inFlightCount() == 0; }));
        settle();
        if (c.finalSide == 0) {
            EXPECT_EQ(shownSide(), 0);
        } else {
            ASSERT_TRUE(settleUntil([&] { return shownSide() == c.finalSide; }));
        }
    }

    // The previous station's logo answering late does not replace the current one.
    server.route("/late.png", LoopbackHttpServer::Reply::paced({slow.substr(0, 16), slow.substr(16)}, 800ms, "image/png"));
    server.route("/current.png", LoopbackHttpServer::Reply::text(pngOf(40, 40), "image/png"));
    player->setCurrentStation(stationWithLogo("Late", "/late.png"));
    ASSERT_TRUE(settleUntil([&] { return !server.requestsFor("/late.png").empty(); }));
    player->setCurrentStation(stationWithLogo("Current", "/current.png"));
    ASSERT_TRUE(settleUntil([&] { return shownSide() == 40; }));
    ASSERT_TRUE(settleUntil([&] { return cache.cachedData(server.url("/late.png")).has_value(); }));
    settle();
    EXPECT_EQ(shownSide(), 40);
    EXPECT_EQ(bar.firstLine(), "Current");
}

}  // namespace
}  // namespace tavelo
