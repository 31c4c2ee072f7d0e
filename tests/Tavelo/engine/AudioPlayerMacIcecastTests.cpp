#include "Tavelo/engine/system/AudioPlayerMac.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/HttpDefaults.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HlsRig.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

// The engine with the real media player (silent, clocked output) against a local Icecast.
class AudioPlayerMacIcecastTest : public ::testing::TestWithParam<std::string> {
protected:
    AudioPlayerMacIcecastTest() {
        settings().set(settingsKey::autoReconnect, foundation::Value(true));
        settings().set(settingsKey::streamFallback, foundation::Value(true));
        auto env = AudioPlayerMac::defaultEnvironment(media::AudioOutput::silent());
        env.nowPlaying = nullptr;
        auto make = env.makePlayer;
        env.makePlayer = [this, make](const media::MediaItem& item) {
            createdAt.push_back(vt.elapsedSeconds());
            return make(item);
        };
        engine = AudioPlayerMac::create(std::move(env));
        engine->onBufferingChanged = [this](bool b) { events.push_back(b ? "buffering" : "ready"); };
        engine->onPlaybackRecoveryFailed = [this] { events.push_back("failed"); };
        engine->onMetadataUpdate = [this](const auto& artist, const auto& title) {
            events.push_back("meta:" + artist.value_or("-") + "/" + title.value_or("-"));
        };
    }
    ~AudioPlayerMacIcecastTest() override {
        engine->stop();
        engine.reset();
        settings().remove(settingsKey::autoReconnect);
        settings().remove(settingsKey::streamFallback);
    }
    static foundation::SettingsStore& settings() { return foundation::SettingsStore::standard(); }
    bool sawEvent(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

    rt::VirtualTime vt;
    std::shared_ptr<AudioPlayerMac> engine;
    std::vector<double> createdAt;
    std::vector<std::string> events;
};

TEST_P(AudioPlayerMacIcecastTest, PlaysReportsTheTitleAndGivesUpWhenTheServerIsGone) {
    test::IcecastRig rig;
    ASSERT_TRUE(rig.started()) << rig.failure();
    const std::string mount = GetParam();
    ASSERT_TRUE(mount == "/live.mp3" ? rig.feedMp3(mount) : rig.feedAac(mount));
    ASSERT_TRUE(rig.waitForMount(mount));

    Station station;
    station.name = "Local Icecast";
    station.streamURL = rig.url(mount);
    engine->play(station);
    // The player's state is read directly; the buffering report comes through the main queue.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isPlaying() && sawEvent("ready"); }, 60s));

    ASSERT_TRUE(rig.setStreamTitle(mount, "Some Artist - Some Song"));
    EXPECT_TRUE(test::pumpUntil(vt, [&] { return sawEvent("meta:Some Artist/Some Song"); }, 60s));

    rig.stopServer();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isReconnecting(); }, 60s));
    const double stall = vt.elapsedSeconds();
    // Each new player fails against the closed port; the loop judges it 5 s later.
    for (const double at : {2.0, 10.0, 19.5}) {
        vt.advance(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(stall + at - vt.elapsedSeconds())));
        test::pumpUntil(vt, [] { return false; }, 200ms);  // the refused connection settles
    }
    vt.advance(6s);
    ASSERT_EQ(createdAt.size(), 4u);
    EXPECT_NEAR(createdAt[1] - stall, 2.0, 1e-6);
    EXPECT_NEAR(createdAt[2] - stall, 10.0, 1e-6);
    EXPECT_NEAR(createdAt[3] - stall, 19.5, 1e-6);
    EXPECT_EQ(events.back(), "failed");
    EXPECT_FALSE(engine->isReconnecting());
}

INSTANTIATE_TEST_SUITE_P(Mounts, AudioPlayerMacIcecastTest, ::testing::Values("/live.mp3", "/live.aac"));

// A live HLS station: its demuxer fetches the playlist again and each segment with
// sources of its own, and every one of those requests carries the program's fields.
class AudioPlayerMacHlsTest : public AudioPlayerMacIcecastTest {};

TEST_F(AudioPlayerMacHlsTest, EveryPlaylistAndSegmentRequestCarriesTheProgramsHeadersAndCookies) {
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();
    rig.server().route("/live/login", test::LoopbackHttpServer::Reply::text("ok").withHeader(
                                          "Set-Cookie", "listener=hls; Path=/live"));
    std::atomic<bool> loggedIn{false};
    sharedSession().fetch(sharedSessionRequest(rig.server().url("/live/login")),
                          [&](net::FetchResult) { loggedIn = true; });
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return loggedIn.load(); }));

    Station station;
    station.name = "Local HLS";
    station.streamURL = rig.playlistURL();
    engine->play(station);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isPlaying(); }, 60s));
    const auto countOf = [&](const char* suffix) {
        std::size_t n = 0;
        for (const auto& r : rig.server().requests())
            if (r.path.ends_with(suffix)) ++n;
        return n;
    };
    // Playlists fetched again and segments fetched after them: the demuxer's own sources.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return countOf(".m3u8") >= 3 && countOf(".ts") >= 3; }, 60s))
        << countOf(".m3u8") << " playlist and " << countOf(".ts") << " segment requests";
    for (const auto& request : rig.server().requests()) {
        if (request.path == "/live/login") continue;
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("User-Agent"), userAgent());
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("Cookie"), "listener=hls");
    }
}

// A complete list played to its end by the real player: a reconnect of the same
// play finds nothing new in it and starts no player, so no segment is fetched a
// second time; the ended play stays a silent one under the reconnect loop's rules
// (three looks, then the give-up with stream fallback), and says so on the log.
TEST_F(AudioPlayerMacHlsTest, AListPlayedToItsEndIsNotPlayedAgainByItsReconnects) {
    test::HlsRig rig(test::HlsRig::EndedList{2, 1});
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    const auto segments = rig.listedSegments();
    ASSERT_GE(segments.size(), 2u);
    log::MemorySink logs;

    Station station;
    station.name = "Ended list";
    station.streamURL = rig.playlistURL();
    engine->play(station);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isPlaying(); }, 60s)) << "it never played";
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isReconnecting(); }, 60s)) << "it never ended";
    EXPECT_TRUE(logs.contains("System player played the list to its end station=Ended list", "Shortcuts"));
    const double end = vt.elapsedSeconds();
    // The loop's three attempts, each given real time for what it starts, then its last judgement.
    for (const double at : {2.0, 10.0, 19.5, 25.0}) {
        vt.advance(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(end + at - vt.elapsedSeconds())));
        test::pumpUntil(vt, [] { return false; }, 300ms);
    }
    for (const auto& name : segments) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rig.segmentRequests(name), 1u);
    }
    EXPECT_EQ(createdAt.size(), 1u);
    for (const char* line : {"System player net reconnect attempt=1 netSatisfied=true station=Ended list - the list "
                             "has ended, nothing new to play",
                             "System player net reconnect attempt=3 netSatisfied=true station=Ended list - the list "
                             "has ended, nothing new to play",
                             "System player net recovery gave up after repeated failures (stream fallback)"}) {
        EXPECT_TRUE(logs.contains(line, "Shortcuts")) << line;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "failed");
}

// A live list that stops moving on: the player runs dry and waits, then goes on
// when the list moves again. The engine says both on the main log.
TEST_F(AudioPlayerMacHlsTest, AStalledLiveListIsLoggedAsAnUnderrunAndItsReturn) {
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    ASSERT_TRUE(rig.waitForSegments(2)) << rig.failure();
    log::MemorySink logs;

    Station station;
    station.name = "Live list";
    station.streamURL = rig.playlistURL();
    engine->play(station);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isPlaying(); }, 60s));
    rig.freeze(true);
    EXPECT_TRUE(test::pumpUntil(
        vt, [&] { return logs.contains("System player net underrun - audio stopped, waiting for the stream station=Live list",
                             "Shortcuts"); },
        60s));
    rig.freeze(false);
    EXPECT_TRUE(test::pumpUntil(
        vt, [&] { return engine->isPlaying() && logs.contains("System player net recovered - playback resumed", "Shortcuts"); },
        60s));
}

// A live list whose player fails mid-play (the server refuses for a moment) and
// that, back, is still the list the play has fetched: a new player would start a
// few segments back from its end, on segments heard already. The reconnect waits
// until the list has moved past them, so no segment is fetched twice.
TEST_F(AudioPlayerMacHlsTest, AReconnectOfALivePlayFetchesNoSegmentThePlayHasFetched) {
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();
    const auto segmentsFrom = [&](std::size_t first) {
        std::vector<std::string> paths;
        const auto requests = rig.server().requests();
        for (std::size_t i = first; i < requests.size(); ++i)
            if (requests[i].path.ends_with(".ts")) paths.push_back(requests[i].path);
        return paths;
    };
    // The rig's encoder runs in real time; the engine's waits follow it.
    auto last = std::chrono::steady_clock::now();
    const auto followRealTime = [&] {
        const auto now = std::chrono::steady_clock::now();
        vt.advance(std::chrono::duration_cast<rt::Duration>(now - last));
        last = now;
    };

    Station station;
    station.name = "Live list";
    station.streamURL = rig.playlistURL();
    engine->play(station);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isPlaying() && segmentsFrom(0).size() >= 3; }, 60s));
    rig.freeze(true);
    rig.refuse(true);
    const auto fetched = segmentsFrom(0);
    last = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { followRealTime(); return engine->isReconnecting(); }, 60s));
    rig.refuse(false);
    const std::size_t back = rig.server().requests().size();
    // The first look at the list after the failure gets the list as the play left it.
    const std::size_t served = rig.servedPlaylists().size();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { followRealTime(); return rig.servedPlaylists().size() > served; }, 60s));
    rig.freeze(false);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { followRealTime(); return createdAt.size() == 2 && engine->isPlaying(); }, 60s));
    const auto again = segmentsFrom(back);
    ASSERT_FALSE(again.empty());
    for (const auto& path : again) {
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), path), 0) << path << " was fetched before the failure";
    }
}

class AudioPlayerMacRealTimeTest : public AudioPlayerMacIcecastTest {};

// A live MP3 stream that arrives in real time, with no burst to fill the 4 s
// forward buffer of the standard mode at once: the engine starts as soon as the
// stream keeps up, long before that buffer could be full.
TEST_F(AudioPlayerMacRealTimeTest, StartsAsSoonAsTheStreamKeepsUpNotWhenTheForwardBufferIsFull) {
    std::string failure;
    const std::string dir = test::makeTempFolder("/tmp/tavelo-realtime-", failure);
    ASSERT_FALSE(dir.empty()) << failure;
    const std::string file = dir + "/tone.mp3";
    ASSERT_EQ(test::runChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=30", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", file}),
              0)
        << "ffmpeg could not make the stream";
    std::ifstream in(file, std::ios::binary);
    const std::string mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    ASSERT_GT(mp3.size(), 100000u);

    // 128 kbit/s in 0.1 s chunks every 0.1 s: real time.
    constexpr std::size_t kChunk = 1600;
    constexpr double kChunkSeconds = 0.1;
    std::atomic<std::size_t> chunksSent{0};
    test::LoopbackHttpServer server;
    auto reply = test::LoopbackHttpServer::Reply::endless(kChunk, std::chrono::milliseconds(100), "audio/mpeg");
    reply.generate = [&mp3, &chunksSent](std::size_t index) {
        chunksSent = std::max(chunksSent.load(), index + 1);
        const std::size_t at = index * kChunk % (mp3.size() - kChunk);
        return mp3.substr(at, kChunk);
    };
    server.route("/live.mp3", std::move(reply));

    Station station;
    station.name = "Real-time MP3";
    station.streamURL = server.url("/live.mp3");
    ASSERT_DOUBLE_EQ(AudioPlayerMac::preferredForwardBufferDuration(station), 4.0);
    log::MemorySink logs;
    const auto started = std::chrono::steady_clock::now();
    engine->play(station);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return engine->isPlaying(); }, 60s));
    const double audioIn = static_cast<double>(chunksSent.load()) * kChunkSeconds;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "playing after " << waited << " s with " << audioIn << " s of audio sent\n";
    // It ran with a head start in, not with the whole 4 s forward buffer (the old
    // wait). Judged by the level it ran at: on busy cores the pipeline's own start
    // before any level rises may take seconds of the stream.
    int runPercent = -1;
    for (const std::string& line : logs.messages()) {
        if (line == "Buffer full: playing") runPercent = 100;
        if (std::sscanf(line.c_str(), "Buffer keeping up at %d %%: playing", &runPercent) == 1) break;
    }
    EXPECT_GE(runPercent, 0) << "no line says why it ran";
    EXPECT_LT(runPercent * 4.0 / 100, 3.5) << "it waited for " << runPercent << " % of the forward buffer";
    // And it goes on playing while the stream keeps up. On shared cores the
    // server may fall behind real time itself; a stop is then what the engine
    // should do, and the stream's shortfall is what this checks.
    const std::size_t sentAtStart = chunksSent.load();
    const auto playingSince = std::chrono::steady_clock::now();
    if (test::pumpUntil(vt, [&] { return !engine->isPlaying(); }, 2s)) {
        const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - playingSince).count();
        const double arrived = static_cast<double>(chunksSent.load() - sentAtStart) * kChunkSeconds;
        EXPECT_LT(arrived, played) << "stopped after " << played << " s of play while " << arrived
                                   << " s of audio arrived: the stream kept up";
    }
    engine->stop();
}

}  // namespace
}  // namespace tavelo
