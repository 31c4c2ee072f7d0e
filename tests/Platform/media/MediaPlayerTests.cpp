#include "Platform/media/MediaPlayer.h"

#include "tests/support/HlsRig.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace tavelo::media {
namespace {

using namespace std::chrono_literals;

// What the player reported, read from the test thread.
struct Recorder {
    std::mutex mutex;
    std::vector<TimeControlStatus> statuses;
    std::vector<std::vector<MetadataItem>> groups;

    void attach(MediaPlayer& player) {
        player.setStatusHandler([this](TimeControlStatus s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        });
        player.setMetadataHandler([this](std::vector<MetadataItem> items) {
            std::lock_guard lock(mutex);
            groups.push_back(std::move(items));
        });
    }
    // Bounded wait for work of other processes and threads.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds bound = 15s) {
        return tavelo::test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return pred();
        }, bound);
    }
};

TEST(MediaPlayerTest, SendsHeaderFieldsUserAgentAndCookiesAndPausesOnFailure) {
    test::LoopbackHttpServer server;
    server.route("/stream", test::LoopbackHttpServer::Reply::status(404));
    MediaItem item;
    item.url = server.url("/stream");
    item.headerFields = {{"User-Agent", "Tavelo/9.9"}, {"Cache-Control", "no-cache"}};
    item.cookies = {"session=abc"};
    Recorder recorder;  // outlives the player, whose bus thread reports into it
    MediaPlayer player(item, AudioOutput::silent());
    recorder.attach(player);
    player.play();
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() && recorder.statuses.back() == TimeControlStatus::paused;
    }));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("User-Agent"), "Tavelo/9.9");
    EXPECT_EQ(requests.front().header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests.front().header("Cookie"), "session=abc");
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
}

TEST(MediaPlayerTest, RefusesSchemesOtherThanHttp) {
    MediaPlayer player({"file:///etc/passwd", {}, {}, 0}, AudioOutput::silent());
    player.play();
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
}

// A live HLS stream: the demuxer fetches the playlist again and every segment
// with sources of its own; each request must still carry the program's fields.
TEST(MediaPlayerHlsTest, EveryPlaylistAndSegmentRequestCarriesTheHeaderFieldsAndCookies) {
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();
    MediaItem item;
    item.url = rig.playlistURL();
    item.headerFields = {{"User-Agent", "Tavelo/9.9"}, {"Cache-Control", "no-cache"}};
    item.cookies = {"session=abc"};
    item.preferredForwardBufferDuration = 4;
    Recorder recorder;  // outlives the player, whose bus thread reports into it
    MediaPlayer player(item, AudioOutput::silent());
    recorder.attach(player);
    player.play();
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() && recorder.statuses.back() == TimeControlStatus::playing;
    }, 30s));
    // A refreshed playlist and segments fetched after it: the demuxer's own sources at work.
    const auto countOf = [&](bool playlist) {
        std::size_t n = 0;
        for (const auto& r : rig.server().requests())
            if ((r.path.find(".m3u8") != std::string::npos) == playlist) ++n;
        return n;
    };
    ASSERT_TRUE(test::waitUntil([&] { return countOf(true) >= 3 && countOf(false) >= 3; }, 30s))
        << countOf(true) << " playlist and " << countOf(false) << " segment requests";
    for (const auto& request : rig.server().requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("User-Agent"), "Tavelo/9.9");
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("Cookie"), "session=abc");
        EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                                [](const auto& h) { return h.first == "Cache-Control"; }),
                  1);
    }
}

class MediaPlayerIcecastTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MediaPlayerIcecastTest, PlaysTheMountAndReportsTheStreamTitle) {
    test::IcecastRig rig;
    ASSERT_TRUE(rig.started()) << rig.failure();
    const std::string mount = GetParam();
    ASSERT_TRUE(mount == "/live.mp3" ? rig.feedMp3(mount) : rig.feedAac(mount));
    ASSERT_TRUE(rig.waitForMount(mount));

    Recorder recorder;  // outlives the player, whose bus thread reports into it
    MediaPlayer player({rig.url(mount), {{"User-Agent", "Tavelo/1.0"}}, {}, 1.5}, AudioOutput::silent());
    recorder.attach(player);
    player.setVolume(0.5f);
    player.play();
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() && recorder.statuses.back() == TimeControlStatus::playing;
    }));
    EXPECT_EQ(recorder.statuses.front(), TimeControlStatus::waitingToPlayAtSpecifiedRate);

    ASSERT_TRUE(rig.setStreamTitle(mount, "Some Artist - Some Song"));
    const MetadataItem expected{"icy/StreamTitle", "Some Artist - Some Song"};
    EXPECT_TRUE(recorder.waitFor([&] {
        for (const auto& group : recorder.groups)
            if (group == std::vector<MetadataItem>{expected}) return true;
        return false;
    }));

    player.pause();
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
}

INSTANTIATE_TEST_SUITE_P(Mounts, MediaPlayerIcecastTest, ::testing::Values("/live.mp3", "/live.aac"));

}  // namespace
}  // namespace tavelo::media
