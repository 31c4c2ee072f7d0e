/*
 * Drives the service that publishes song, station and artwork to the now-playing centre, and
 * checks both the published fields and how often it writes. Most tests share a fixture that counts
 * the centre's change signals and uses an image cache whose downloads finish only when the test
 * answers them, so the order of replies is under its control. Loads start when the virtual clock's
 * queue runs, so a test lets it go idle before it answers. The last test uses the real cache and a
 * local server instead, and counts requests to see when a failed logo is tried again.
 */
#include "Tavelo/engine/nowplaying/NowPlayingInfoService.h"

#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/ImageCache.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace tavelo {
namespace {

using nowplaying::NowPlayingInfoCenter;
using nowplaying::PlaybackState;

// The colour is the same for all sizes, so tests tell images apart by their width alone. Both
// results are dereferenced directly, which needs a size the image library accepts.
ImageBytes pngOfSize(int width, int height) {
    auto canvas = image::Image::transparentCanvas(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) canvas->setPixel(x, y, 10, 200, 30, 255);
    return *canvas->encode("PNG");
}

// An image cache whose downloads the test answers by hand.
class ManualImageCache : public ImageCacheProtocol {
public:
    std::map<std::string, ImageBytes> memory;
    std::map<std::string, rt::Promise<std::optional<ImageBytes>>> pending;

    std::optional<ImageBytes> cachedData(const std::string& url) const override {
        // Only test code or store fills this map: an answered download does not enter it, so a hit
        // here is something the test has set up.
        const auto it = memory.find(url);
        if (it == memory.end()) return std::nullopt;
        return it->second;
    }
    void store(const ImageBytes& data, const std::string& url) override { memory[url] = data; }
    rt::Async<std::optional<ImageBytes>> imageData(std::string url) override { return download(std::move(url)); }
    std::optional<image::Image> cachedImage(const std::string& url) override {
        const auto bytes = cachedData(url);
        if (!bytes) return std::nullopt;
        return image::Image::decode(*bytes);
    }
    rt::Async<std::optional<ImageBytes>> fetchData(std::string url) override { return download(std::move(url)); }
    void clearAll() override { memory.clear(); }
    void setDownsample(Downsample) override {}

    // The download must already have started, because at throws when no promise is waiting for the
    // URL. The entry is erased before the promise is set, so a new load of the same URL begun in
    // response gets a promise of its own.
    void answer(const std::string& url, std::optional<ImageBytes> bytes) {
        auto promise = pending.at(url);
        pending.erase(url);
        promise.set(std::move(bytes));
    }

private:
    rt::Async<std::optional<ImageBytes>> download(std::string url) {
        // The first request for a URL creates its promise, and further ones before the answer wait
        // on that same promise. The URL is taken by value because the coroutine outlives the call
        // that started it.
        auto future = pending[url].future();
        const std::optional<ImageBytes> bytes = co_await future;
        co_return bytes;
    }
};

class NowPlayingInfoServiceTest : public ::testing::Test {
protected:
    NowPlayingInfoServiceTest() {
        station.name = "Radio Kite";
        // Connected in the constructor body, after the service exists, so the count leaves out
        // anything written while it was created.
        connection = center.changed.connect([this] { ++writes; });
    }
    // Needs an earlier write to the centre, since the current info is dereferenced without a
    // check.
    const nowplaying::NowPlayingInfo& info() const { return *center.nowPlayingInfo(); }

    // Members are destroyed in reverse order, so the clock and the centre, declared first, outlast
    // the fixture's hold on the service and the connection.
    rt::VirtualTime vt;
    NowPlayingInfoCenter center;
    std::shared_ptr<ManualImageCache> cache = std::make_shared<ManualImageCache>();
    std::shared_ptr<NowPlayingInfoService> service = NowPlayingInfoService::create(cache, center);
    Station station;
    int writes = 0;
    rt::Connection connection;
};

TEST_F(NowPlayingInfoServiceTest, RepeatedUpdateIsSkippedUntilReconnectingIntervenes) {
    service->update(station, "Artist", "Song");
    service->update(station, "Artist", "Song");
    EXPECT_EQ(writes, 1);
    service->showReconnecting(station);
    service->showReconnecting(station);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(info().title, "Reconnecting\u2026");
    EXPECT_EQ(info().albumTitle, "Radio Kite");
    // The same song is written again because the reconnecting notice replaced what was shown; if
    // the old signature had survived, the notice would stay on screen after the stream came back.
    service->update(station, "Artist", "Song");
    EXPECT_EQ(writes, 3);
    // The signature puts the title before the artist, the reverse of update's argument order.
    EXPECT_EQ(service->lastUpdateSignature(), station.id.uuidString() + "|Song|Artist");
}

TEST_F(NowPlayingInfoServiceTest, FieldsFollowTitleAndArtist) {
    struct Case {
        std::optional<std::string> artist, title;
        std::optional<std::string> shownTitle, shownArtist, shownAlbum;
    };
    const Case cases[] = {
        {"Artist", "Song", "Song", "Artist", "Radio Kite"},
        {std::nullopt, "Song", "Song", std::nullopt, "Radio Kite"},
        {"Artist", "", "Radio Kite", std::nullopt, std::nullopt},
        {"Artist", std::nullopt, "Radio Kite", std::nullopt, std::nullopt},
    };
    // Without a title, whether empty or absent, the station name moves up into the title, and the
    // artist and album are dropped even when an artist was given.
    for (const auto& c : cases) {
        // Makes each case write: otherwise one whose signature equals that of the case before
        // would be skipped and the checks would read old fields.
        service->clearUpdateSignature();
        service->update(station, c.artist, c.title);
        EXPECT_EQ(info().title, c.shownTitle);
        EXPECT_EQ(info().artist, c.shownArtist);
        EXPECT_EQ(info().albumTitle, c.shownAlbum);
        EXPECT_TRUE(info().isLiveStream);
    }
}

TEST_F(NowPlayingInfoServiceTest, RateFollowsTheCentreStateAndReconnectingIsAlwaysOne) {
    service->setPlaybackRate(0.0);
    EXPECT_EQ(center.playbackState(), PlaybackState::paused);
    service->update(station, "A", "T");
    EXPECT_EQ(info().playbackRate, 0.0);
    // The centre is still paused from the rate of 0.0 set above, yet the notice publishes 1.0, so
    // it does not take its rate from the state.
    service->showReconnecting(station);
    EXPECT_EQ(info().playbackRate, 1.0);
    service->setPlaybackRate(1.0);
    EXPECT_EQ(center.playbackState(), PlaybackState::playing);
    service->update(station, "A", "T2");
    EXPECT_EQ(info().playbackRate, 1.0);
    // A negative rate counts as paused, just like zero.
    service->setPlaybackRate(-1.0);
    EXPECT_EQ(center.playbackState(), PlaybackState::paused);
}

TEST_F(NowPlayingInfoServiceTest, NewerSongArtworkLoadWins) {
    service->update(station, "A", "T");
    service->loadArtwork("http://127.0.0.1/first.png");
    // Lets the first download start and leave its promise in the cache before the second load
    // overtakes it; otherwise there would be no late answer to give.
    vt.runUntilIdle();
    service->loadArtwork("http://127.0.0.1/second.png");
    vt.runUntilIdle();
    std::vector<int> shownWidths;
    // Records the width of each artwork published from here on, so even a brief appearance of the
    // 4-pixel image is caught, which a look at the final state would miss.
    auto shown = center.changed.connect([&] {
        if (info().artwork) shownWidths.push_back(info().artwork->width());
    });
    // The newer load answers first; the older one's late answer must not replace it.
    cache->answer("http://127.0.0.1/second.png", pngOfSize(6, 3));
    // Turns the clock's queue until the decoded image has come back, as the answer alone does not
    // put it on show.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return service->currentArtwork() != nullptr; }));
    // Squared: the longer side of the second image.
    EXPECT_EQ(service->currentArtwork()->width(), 6);
    EXPECT_EQ(service->currentArtwork()->height(), 6);
    cache->answer("http://127.0.0.1/first.png", pngOfSize(4, 4));
    // A third load decodes after anything the first could still queue, so once it
    // shows, the first has had every chance to show too.
    service->loadArtwork("http://127.0.0.1/third.png");
    vt.runUntilIdle();
    cache->answer("http://127.0.0.1/third.png", pngOfSize(5, 5));
    // The condition dereferences the current artwork, so it relies on the second image staying in
    // place while the third loads.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return service->currentArtwork()->width() == 5; }));
    EXPECT_EQ(std::count(shownWidths.begin(), shownWidths.end(), 4), 0);
    // Compares pointers: the centre must hold the very object the service holds, and adding it
    // must leave the song's title alone.
    EXPECT_EQ(info().artwork, service->currentArtwork());
    EXPECT_EQ(info().title, "T");
}

TEST_F(NowPlayingInfoServiceTest, StationLogoFromCacheAtOnceOtherwiseLater) {
    station.favicon = "http://127.0.0.1/logo.png";
    cache->memory[*station.favicon] = pngOfSize(5, 5);
    service->loadStationArtwork(station);
    // The queue has not been run yet, so a logo found in memory must be set within the call
    // itself.
    ASSERT_NE(service->currentArtwork(), nullptr);

    Station other;
    other.name = "Other";
    other.favicon = "http://127.0.0.1/other.png";
    service->loadStationArtwork(other);
    // On a miss the previous station's logo is dropped at once, so the song published next can't
    // carry the wrong one.
    EXPECT_EQ(service->currentArtwork(), nullptr);
    service->update(other, "A", "Song");
    EXPECT_EQ(info().artwork, nullptr);
    vt.runUntilIdle();
    cache->answer("http://127.0.0.1/other.png", pngOfSize(8, 8));
    vt.runUntilIdle();
    ASSERT_NE(service->currentArtwork(), nullptr);
    // The late logo is added to the info already on show, which keeps its title and artist.
    EXPECT_EQ(info().artwork, service->currentArtwork());
    EXPECT_EQ(info().title, "Song");
    EXPECT_EQ(info().artist, "A");
}

TEST_F(NowPlayingInfoServiceTest, EmptyLogoClearsArtworkWithoutRewriting) {
    service->applyArtwork(makeArtwork(pngOfSize(4, 4)));
    service->update(station, "A", "T");
    const int before = writes;
    station.favicon = "";
    service->loadStationArtwork(station);
    // Clearing affects only what the service holds; the centre keeps the old picture until the
    // next song is written, here "T2", whose info then has none.
    EXPECT_EQ(writes, before);
    EXPECT_EQ(service->currentArtwork(), nullptr);
    service->update(station, "A", "T2");
    EXPECT_EQ(info().artwork, nullptr);
}

// Songs change on a station whose logo fails (404), over the real image cache
// and a loopback server that counts the requests: the logo is asked for (with
// the cache's one retry) when its station becomes current, not at each song;
// again for another station's turn, and on the same station after the back-off.
TEST(NowPlayingStationLogo, AFailedLogoIsAskedForAgainOnlyAtAStationChangeOrAfterTheBackOff) {
    using namespace std::chrono_literals;
    rt::VirtualTime vt;
    net::HttpClient client;
    test::LoopbackHttpServer server;
    server.route("/logo.png", test::LoopbackHttpServer::Reply::status(404, "<html>Not found</html>"));
    server.route("/other.png", test::LoopbackHttpServer::Reply::status(404, "<html>Not found</html>"));
    const auto folder = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "failed-logo";
    // Starts from an empty folder so that files from an earlier run can't change the request
    // counts. XDG_CACHE_HOME must be set, as a null from getenv can't form a path.
    std::filesystem::remove_all(folder);
    auto cache = std::make_shared<ImageCache>(folder, client);
    NowPlayingInfoCenter center;
    auto service = NowPlayingInfoService::create(cache, center);
    Station a, b;
    a.name = "A";
    a.favicon = server.url("/logo.png");
    b.name = "B";
    b.favicon = server.url("/other.png");
    // Runs the downloads to their end; a failed first attempt is retried 2 s later.
    const auto settle = [&] {
        vt.runUntilIdle();  // the load starts
        for (int turn = 0; turn < 6 && cache->inFlightCount() > 0; ++turn) {
            ASSERT_TRUE(test::pumpUntil(vt, [&] {
                return cache->inFlightCount() == 0 || vt.queue().timeUntilNextTimer().has_value();
            }));
            if (cache->inFlightCount() > 0) vt.advance(2s);
        }
        EXPECT_EQ(cache->inFlightCount(), 0u);
    };
    struct Step {
        const char* what;
        const Station* station;
        rt::Duration after;  // since the step before
        std::size_t logoRequests, otherRequests;  // in all, once it settled
    };
    // The counts are running totals, and one failed load costs two requests. The logo goes from 2
    // to 4 on the return to the first station and to 6 after the back-off. The second and third
    // steps come 20 s and 40 s after the failure without a new request, so the back-off has to be
    // longer than that.
    const Step steps[] = {
        {"the station's first song", &a, 0s, 2, 0},
        {"its next song", &a, 20s, 2, 0},
        {"another song", &a, 20s, 2, 0},
        {"another station", &b, 20s, 2, 2},
        {"a song there", &b, 20s, 2, 2},
        {"back to the first station", &a, 20s, 4, 2},
        {"a song there", &a, 20s, 4, 2},
        {"a song after the back-off", &a, NowPlayingInfoService::kLogoRetryAfter, 6, 2},
    };
    int song = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        vt.advance(step.after);
        // The number in the title makes each song new, so no step is skipped as a repeat and the
        // title check below proves that this step was written.
        service->showSong(*step.station, std::string("Artist"), "Song " + std::to_string(++song), std::nullopt);
        settle();
        EXPECT_EQ(server.requestsFor("/logo.png").size(), step.logoRequests);
        EXPECT_EQ(server.requestsFor("/other.png").size(), step.otherRequests);
        EXPECT_EQ(center.nowPlayingInfo()->title, "Song " + std::to_string(song));  // the song shows all the same
        EXPECT_EQ(service->currentArtwork(), nullptr);
    }
}

}  // namespace
}  // namespace tavelo
