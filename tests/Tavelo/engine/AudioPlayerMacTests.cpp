/*
 * Runs the engine against scripted players and a virtual clock, so minutes of stalls and
 * reconnects pass without real waiting. The fixture hands the engine an environment whose factory
 * records each FakePlayer with its creation time, beside a fake network path and a fake warm-up,
 * while the engine's callbacks append short words to one event list. A test plays a station,
 * reports a status as the player would, moves the clock on, then compares players, times and
 * events. The cookie test at the end uses a loopback HTTP server and the shared session instead.
 */
#include "Tavelo/engine/system/AudioPlayerMac.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/FakeNetworkPathMonitor.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/HttpDefaults.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using media::TimeControlStatus;

net::NetworkPath pathOf(net::PathStatus status) {
    net::NetworkPath path;
    path.status = status;
    return path;
}

// A player the test drives: its status changes when the test says so.
class FakePlayer : public media::Player {
public:
    explicit FakePlayer(media::MediaItem item) : item(std::move(item)) {}
    void setStatusHandler(StatusHandler h) override { onStatus = std::move(h); }
    void setMetadataHandler(MetadataHandler h) override { onMetadata = std::move(h); }
    // Records the call and leaves the status alone, so a new player stays paused until a test
    // calls report().
    void play() override { playCalled = true; }
    // Changes the status without telling the handler, unlike report().
    void pause() override { status = TimeControlStatus::paused; }
    void setVolume(float v) override { volumeValue = v; }
    float volume() const override { return volumeValue; }
    TimeControlStatus timeControlStatus() const override { return status; }
    // Stores the status before calling the handler, so code that reads timeControlStatus() from
    // inside it sees the value being reported.
    void report(TimeControlStatus s) {
        status = s;
        if (onStatus) onStatus(s);
    }

    media::MediaItem item;
    StatusHandler onStatus;
    MetadataHandler onMetadata;
    TimeControlStatus status = TimeControlStatus::paused;
    bool playCalled = false;
    float volumeValue = 1.0f;
};

class AudioPlayerMacTest : public ::testing::Test {
protected:
    // Both switches go into the standard store before the engine exists; a test that needs other
    // values overwrites them.
    AudioPlayerMacTest() {
        settings().set(settingsKey::autoReconnect, foundation::Value(true));
        settings().set(settingsKey::streamFallback, foundation::Value(true));
        AudioPlayerMac::Environment env;
        env.makePlayer = [this](const media::MediaItem& item) -> std::unique_ptr<media::Player> {
            auto player = std::make_unique<FakePlayer>(item);
            // Ownership passes to the engine on return, so this raw pointer is good only while
            // that player lives. Older entries are counted, not dereferenced.
            players.push_back(player.get());
            createdAt.push_back(vt.elapsedSeconds());
            return player;
        };
        env.pathMonitor = network;
        env.warmUp = [this](Station) -> rt::Async<void> { return fakeWarmUp(); };
        engine = AudioPlayerMac::create(std::move(env));
        engine->onBufferingChanged = [this](bool b) { events.push_back(b ? "buffering" : "ready"); };
        engine->onPause = [this] { events.push_back("pause"); };
        engine->onPlaybackRecoveryFailed = [this] { events.push_back("failed"); };
        engine->onMetadataUpdate = [this](const auto& artist, const auto& title) {
            events.push_back("meta:" + artist.value_or("-") + "/" + title.value_or("-"));
        };
        engine->onMetadataRejected = [this] { events.push_back("rejected"); };
        station.name = "Radio Kite";
        station.streamURL = "http://127.0.0.1:9/live.mp3";
    }
    // The standard store outlives the fixture, so both keys are cleared to keep them from leaking
    // into the next test.
    ~AudioPlayerMacTest() override {
        settings().remove(settingsKey::autoReconnect);
        settings().remove(settingsKey::streamFallback);
    }
    static foundation::SettingsStore& settings() { return foundation::SettingsStore::standard(); }
    // Counts the run, then takes 1 s of virtual time, which lets a test look at the engine during
    // a warm-up or stop it there.
    rt::Async<void> fakeWarmUp() {
        ++warmups;
        co_await rt::sleep(1s);
    }
    // Needs at least one player made, and the newest one still alive: back() on an empty vector is
    // undefined.
    FakePlayer& last() { return *players.back(); }

    // Declared ahead of the engine, so the clock exists before it and is destroyed after it.
    rt::VirtualTime vt;
    std::shared_ptr<AudioPlayerMac> engine;
    std::vector<FakePlayer*> players;
    std::vector<double> createdAt;
    std::vector<std::string> events;
    // Initialised here because the constructor body already passes it on; the fixture keeps its
    // share to change the path later.
    std::shared_ptr<net::FakeNetworkPathMonitor> network = std::make_shared<net::FakeNetworkPathMonitor>();
    int warmups = 0;
    Station station;
};

TEST_F(AudioPlayerMacTest, StalledStreamGetsThreeNewPlayersThenGivesUp) {
    engine->play(station);
    ASSERT_EQ(players.size(), 1u);
    last().report(TimeControlStatus::paused);
    const double stall = vt.elapsedSeconds();
    vt.advance(60s);
    ASSERT_EQ(players.size(), 4u);
    EXPECT_NEAR(createdAt[1] - stall, 2.0, 1e-6);
    EXPECT_NEAR(createdAt[2] - stall, 10.0, 1e-6);
    EXPECT_NEAR(createdAt[3] - stall, 19.5, 1e-6);
    // Four players, yet a single buffering report: the reconnects add none of their own, and ready
    // closes it before failed arrives.
    EXPECT_EQ(events, (std::vector<std::string>{"buffering", "ready", "failed"}));
    EXPECT_FALSE(engine->isReconnecting());
}

// The path is lost before play starts. 120 s is several times what the loop needs to give up when
// online, so a missing "failed" shows that being offline holds the give-up back.
TEST_F(AudioPlayerMacTest, OfflineTheLoopNeverWalksAwayFromTheStream) {
    EXPECT_TRUE(network->started());
    network->set(pathOf(net::PathStatus::unsatisfied));
    EXPECT_FALSE(engine->isNetworkAvailable());
    engine->play(station);
    last().report(TimeControlStatus::paused);
    vt.advance(120s);
    EXPECT_EQ(std::count(events.begin(), events.end(), "failed"), 0);
    EXPECT_TRUE(engine->isReconnecting());
    // Back online: the next judged attempt gives up as usual.
    network->set(pathOf(net::PathStatus::satisfied));
    vt.advance(60s);
    EXPECT_EQ(events.back(), "failed");
}

// Checks that the default environment holds a monitor; no path is read from it, so the result does
// not depend on the machine's network.
TEST(AudioPlayerMacEnvironment, TheSystemPlayerWatchesTheRealNetworkPath) {
    rt::VirtualTime vt;
    const auto environment = AudioPlayerMac::defaultEnvironment();
    ASSERT_TRUE(environment.pathMonitor);
}

// With fallback off there is no limit of three attempts, hence more than ten players in 300 s.
TEST_F(AudioPlayerMacTest, WithoutFallbackTheLoopGoesOnUntilAutoReconnectIsSwitchedOff) {
    settings().set(settingsKey::streamFallback, foundation::Value(false));
    engine->play(station);
    last().report(TimeControlStatus::paused);
    vt.advance(300s);
    EXPECT_GT(players.size(), 10u);
    EXPECT_TRUE(engine->isReconnecting());
    settings().set(settingsKey::autoReconnect, foundation::Value(false));
    // Runs what is ready without moving the clock, so the loop must end on the settings change
    // itself and not at its next timed attempt.
    vt.runUntilIdle();
    EXPECT_FALSE(engine->isReconnecting());
    EXPECT_EQ(events.back(), "ready");
    // The count is taken after the loop has ended; 120 s more must not add a player.
    const auto count = players.size();
    vt.advance(120s);
    EXPECT_EQ(players.size(), count);
}

// The second player appears at 2 s. Its playing report must cancel the remaining attempts, so the
// count stays at two long after the 10 s and 19.5 s marks.
TEST_F(AudioPlayerMacTest, PlayingPlayerEndsTheLoop) {
    engine->play(station);
    last().report(TimeControlStatus::paused);
    vt.advance(2s);
    ASSERT_EQ(players.size(), 2u);
    last().report(TimeControlStatus::playing);
    vt.runUntilIdle();
    EXPECT_FALSE(engine->isReconnecting());
    EXPECT_TRUE(engine->isPlaying());
    vt.advance(120s);
    EXPECT_EQ(players.size(), 2u);
}

// With reconnecting off, a paused status ends the play at once. It counts as a failed recovery
// only when fallback is on and the network is up; either one missing turns it into a plain pause.
TEST_F(AudioPlayerMacTest, PausedStatusWithoutAutoReconnect) {
    settings().set(settingsKey::autoReconnect, foundation::Value(false));
    struct Case {
        bool fallback, network;
        std::string expected;
    };
    for (const Case& c : {Case{true, false, "pause"}, Case{true, true, "failed"}, Case{false, true, "pause"}}) {
        settings().set(settingsKey::streamFallback, foundation::Value(c.fallback));
        network->set(pathOf(c.network ? net::PathStatus::satisfied : net::PathStatus::unsatisfied));
        // Emptied for each case so that back() cannot pass on an event left by the case before.
        events.clear();
        engine->play(station);
        last().report(TimeControlStatus::paused);
        vt.runUntilIdle();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.expected);
        EXPECT_FALSE(engine->isReconnecting());
    }
}

// warmupAttempts is 2, yet the environment's warmUp runs once and the player follows after its
// single second: the engine treats a positive number as a switch here and does not repeat the call
// itself.
TEST_F(AudioPlayerMacTest, WarmupRunsBeforeThePlayerAndStopCancelsIt) {
    station.warmupAttempts = 2;
    engine->play(station);
    vt.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"buffering"});
    EXPECT_TRUE(players.empty());
    EXPECT_EQ(warmups, 1);
    vt.advance(1s);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_TRUE(last().playCalled);

    engine->play(station);
    vt.runUntilIdle();
    engine->stop();
    // Ten times the length of the warm-up, so one that survived stop() would have made a second
    // player by now.
    vt.advance(10s);
    EXPECT_EQ(players.size(), 1u);
    EXPECT_EQ(engine->player(), nullptr);

    // Unset, zero and negative attempts all skip the warm-up: the player exists as soon as play()
    // returns, with no turn of the clock.
    for (const std::optional<std::int64_t> attempts : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                                        std::optional<std::int64_t>{-1}}) {
        station.warmupAttempts = attempts;
        const auto before = players.size();
        engine->play(station);
        EXPECT_EQ(players.size(), before + 1);
    }
}

TEST_F(AudioPlayerMacTest, ForwardBufferAndVolume) {
    Station s = station;
    s.wifiBuffer = 3;
    EXPECT_EQ(AudioPlayerMac::preferredForwardBufferDuration(s), 3.0);
    // Zero is a value of its own, not "unset": it gives 0.0 instead of falling back to the
    // buffering mode.
    s.wifiBuffer = 0;
    EXPECT_EQ(AudioPlayerMac::preferredForwardBufferDuration(s), 0.0);
    settings().set("bufferingMode", foundation::Value(std::string("aggressive")));
    EXPECT_EQ(AudioPlayerMac::preferredForwardBufferDuration(station), 1.5);
    settings().set("bufferingMode", foundation::Value(std::string("automatic")));
    EXPECT_EQ(AudioPlayerMac::preferredForwardBufferDuration(station), 4.0);
    settings().remove("bufferingMode");

    settings().set("macPlayerVolume", foundation::Value(0.5));
    // The offset is a factor limited to 0..1 before it multiplies the stored 0.5: 1.7 counts as 1
    // and gives 0.5 (not 0.85), -0.2 counts as 0, and 0.5 gives 0.25.
    for (const auto& [offset, expected] : {std::pair{1.7, 0.5f}, std::pair{-0.2, 0.0f}, std::pair{0.5, 0.25f}}) {
        s.volumeOffset = offset;
        engine->play(s);
        EXPECT_FLOAT_EQ(last().volumeValue, expected);
    }
    // The slider stores its value, then asks for a re-apply without one: the
    // station's offset (0.5) still applies, the stored volume once (0.5 → 0.25).
    engine->setVolume(std::nullopt);
    EXPECT_FLOAT_EQ(last().volumeValue, 0.25f);
    settings().set("macPlayerVolume", foundation::Value(1.0));
    engine->setVolume(std::nullopt);
    EXPECT_FLOAT_EQ(last().volumeValue, 0.5f);
    settings().remove("macPlayerVolume");
}

// The level is the stored volume times one factor, the preview if there is one, else the station's
// offset: 0.8 * 0.5 = 0.4, and 0.8 * 0.25 = 0.2 during the preview.
TEST_F(AudioPlayerMacTest, PreviewOffsetStandsInForTheStationsUntilEnded) {
    settings().set("macPlayerVolume", foundation::Value(0.8));
    Station s = station;
    s.volumeOffset = 0.5;
    engine->play(s);
    ASSERT_FLOAT_EQ(last().volumeValue, 0.4f);
    engine->previewVolumeOffset(0.25);
    EXPECT_FLOAT_EQ(last().volumeValue, 0.2f);
    EXPECT_EQ(settings().doubleValue("macPlayerVolume"), 0.8);  // nothing stored
    engine->setVolume(std::nullopt);  // the main slider keeps the preview
    EXPECT_FLOAT_EQ(last().volumeValue, 0.2f);
    engine->previewVolumeOffset(std::nullopt);
    EXPECT_FLOAT_EQ(last().volumeValue, 0.4f);
    // The saved copy of the playing station applies its offset once.
    engine->previewVolumeOffset(0.25);
    // Applying both preview and saved offset would give 0.8 * 0.25 * 0.25 = 0.05; the expected 0.2
    // rules that out.
    s.volumeOffset = 0.25;
    engine->setCurrentStation(s);
    engine->previewVolumeOffset(std::nullopt);
    EXPECT_FLOAT_EQ(last().volumeValue, 0.2f);
    s.volumeOffset = std::nullopt;
    engine->setCurrentStation(s);  // restored or synced: the level follows
    EXPECT_FLOAT_EQ(last().volumeValue, 0.8f);
    // A preview ends with a play of another station.
    engine->previewVolumeOffset(0.1);
    Station other = station;
    // The copy carries the first station's id, so it needs a new one to count as another station.
    // A preview still in force would leave 0.08, not 0.8.
    other.id = Uuid::random();
    engine->play(other);
    EXPECT_FLOAT_EQ(last().volumeValue, 0.8f);
    settings().remove("macPlayerVolume");
}

// One ICY string is split into artist and title, an empty group is rejected, and two ID3 frames of
// one group make a single update. No status is reported, so the list holds metadata events alone.
TEST_F(AudioPlayerMacTest, TimedMetadataGroupsGoThroughTheParser) {
    engine->play(station);
    last().onMetadata({{"icy/StreamTitle", "Some Artist - Some Song"}});
    last().onMetadata({});
    last().onMetadata({{"id3/TPE1", "Band"}, {"id3/TIT2", "Tune"}});
    vt.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"meta:Some Artist/Some Song", "rejected", "meta:Band/Tune"}));
}

TEST_F(AudioPlayerMacTest, StreamRequestsCarryTheDefaultHeaders) {
    engine->play(station);
    const auto& headers = last().item.headerFields;
    EXPECT_NE(std::find_if(headers.begin(), headers.end(),
                           [](const auto& h) { return h.first == "Cache-Control" && h.second == "no-cache"; }),
              headers.end());
    // Checks that the field is present, not what it says.
    EXPECT_NE(std::find_if(headers.begin(), headers.end(), [](const auto& h) { return h.first == "User-Agent"; }),
              headers.end());
}

}  // namespace
}  // namespace tavelo

namespace tavelo {
namespace {

// Only the shared cookies whose domain and path match the stream go with it.
TEST(AudioPlayerMacCookies, OnlyMatchingCookiesGoToTheStream) {
    rt::VirtualTime vt;
    test::LoopbackHttpServer server;
    // Neither cookie names a Domain, so both belong to this host alone; their paths then decide
    // which one matches /radio/live.mp3.
    server.route("/login", test::LoopbackHttpServer::Reply::text("ok")
                               .withHeader("Set-Cookie", "listener=1; Path=/radio")
                               .withHeader("Set-Cookie", "admin=yes; Path=/admin"));
    std::atomic<bool> done{false};
    sharedSession().fetch(sharedSessionRequest(server.url("/login")), [&](net::FetchResult) { done = true; });
    // The reply comes in asynchronously, so the main queue is pumped until the cookies are in the
    // shared session that mediaItem() draws on.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return done.load(); }));
    EXPECT_EQ(AudioPlayerMac::mediaItem(server.url("/radio/live.mp3"), std::nullopt).cookies,
              std::vector<std::string>{"listener=1"});
    // Same path but another host, so even the /radio cookie stays behind.
    EXPECT_TRUE(AudioPlayerMac::mediaItem("http://203.0.113.5/radio/live.mp3", std::nullopt).cookies.empty());
}

}  // namespace
}  // namespace tavelo
