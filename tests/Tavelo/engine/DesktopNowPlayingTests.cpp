/*
 * Puts the desktop now-playing server on a private session bus and talks to it from outside with
 * the playerctl command, in both directions. In one, the service writes station, title, artwork
 * and rate to the info center, and playerctl must read them back; in the other, playerctl sends
 * transport verbs that must reach an engine's callbacks. The server answers on the main queue, so
 * each client run has to be pumped, or the two would wait for each other.
 */
#include "Tavelo/engine/nowplaying/DesktopNowPlaying.h"
#include "Tavelo/engine/nowplaying/NowPlayingInfoService.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/support/FakeAudioPlayerService.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavelo {
namespace {

// Finds nothing and keeps nothing, so the artwork the test sees can come only from applyArtwork().
class NoImages : public ImageCacheProtocol {
public:
    std::optional<ImageBytes> cachedData(const std::string&) const override { return std::nullopt; }
    void store(const ImageBytes&, const std::string&) override {}
    rt::Async<std::optional<ImageBytes>> imageData(std::string) override { co_return std::nullopt; }
    std::optional<image::Image> cachedImage(const std::string&) override { return std::nullopt; }
    rt::Async<std::optional<ImageBytes>> fetchData(std::string) override { co_return std::nullopt; }
    void clearAll() override {}
    void setDownsample(Downsample) override {}
};

class DesktopNowPlayingTest : public ::testing::Test {
protected:
    // The bus has to be up before the server starts on it. The shared command center is reset
    // first so that no earlier test's bindings remain.
    void SetUp() override {
        ASSERT_TRUE(bus.started()) << bus.failure();
        RemoteCommandCenter::setShared(nullptr);
        desktop = DesktopNowPlaying::start(center);
        ASSERT_NE(desktop, nullptr);
    }
    void TearDown() override { RemoteCommandCenter::setShared(nullptr); }
    // Returns the output with its trailing newline, which is why the expected strings end in \n. A
    // failed run gives "<failed>", which cannot pass for an empty answer.
    std::string playerctl(const std::string& a, const std::string& b = "") {
        std::vector<std::string> argv = {"playerctl", "-p", "tavelo", a};
        if (!b.empty()) argv.push_back(b);
        // The server answers on the main queue, which keeps turning while the client runs.
        const auto r = test::callWhilePumping(vt, [this, argv] { return bus.run(argv); });
        return r.exitCode == 0 ? r.output : "<failed>";
    }

    rt::VirtualTime vt;
    test::PrivateSessionBus bus;
    nowplaying::NowPlayingInfoCenter center;
    // Declared last and so destroyed first, while the center it was started with and the bus still
    // exist.
    std::unique_ptr<DesktopNowPlaying> desktop;
};

TEST_F(DesktopNowPlayingTest, EngineNowPlayingReachesPlayerctl) {
    auto service = NowPlayingInfoService::create(std::make_shared<NoImages>(), center);
    Station station;
    station.name = "Radio Kite";
    service->applyArtwork(makeArtwork(*image::Image::transparentCanvas(3, 2)->encode("PNG")));
    service->update(station, "Some Artist", "A Song");
    service->setPlaybackRate(1.0);
    EXPECT_EQ(playerctl("metadata", "xesam:title"), "A Song\n");
    EXPECT_EQ(playerctl("metadata", "xesam:artist"), "Some Artist\n");
    EXPECT_EQ(playerctl("metadata", "xesam:album"), "Radio Kite\n");
    EXPECT_EQ(playerctl("status"), "Playing\n");
    const std::string art = playerctl("metadata", "mpris:artUrl");
    ASSERT_EQ(art.rfind("file://", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(art.substr(7, art.size() - 8)));
    service->setPlaybackRate(0.0);
    EXPECT_EQ(playerctl("status"), "Paused\n");
}

// Both engines bind, the second one later, and it alone must get the commands. There is no stop
// callback here: the stop verb arrives as a second pause.
TEST_F(DesktopNowPlayingTest, TransportCommandsReachTheLastBoundEngine) {
    testing::FakeAudioPlayerService first;
    testing::FakeAudioPlayerService second;
    std::vector<std::string> calls;
    for (auto* engine : {&first, &second}) {
        const std::string tag = engine == &first ? "first:" : "second:";
        engine->configureRemoteCommands();
        engine->onTogglePlayPause = [&calls, tag] { calls.push_back(tag + "toggle"); };
        engine->onNextTrack = [&calls, tag] { calls.push_back(tag + "next"); };
        engine->onPreviousTrack = [&calls, tag] { calls.push_back(tag + "previous"); };
        engine->onPlay = [&calls, tag] { calls.push_back(tag + "play"); };
        engine->onPause = [&calls, tag] { calls.push_back(tag + "pause"); };
    }
    const std::vector<std::string> verbs = {"play-pause", "next", "previous", "play", "pause", "stop"};
    for (const auto& verb : verbs) {
        // Taken before the client runs, since the callback may already fire while it is being
        // pumped. Waiting for each verb's call keeps the order fixed.
        const std::size_t before = calls.size();
        ASSERT_EQ(test::callWhilePumping(vt, [this, verb] { return bus.run({"playerctl", "-p", "tavelo", verb}); }).exitCode, 0);
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return calls.size() > before; })) << verb;
    }
    // Lets late calls land before the comparison, so a duplicate would show up.
    vt.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"second:toggle", "second:next", "second:previous", "second:play",
                                               "second:pause", "second:pause"}));
}

}  // namespace
}  // namespace tavelo
