#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"

#include "FakePacketOutput.h"
#include "FakeStreamSource.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Platform/audio/demux/AudioStreamParser.h"
#include "Tavelo/engine/custom/BufferingPresets.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using foundation::SettingsStore;

// 16000 bytes of audio per second in packets of 400 bytes.
audio::StreamFormat pcmFormat(double rate = 16000, std::uint32_t channels = 1) {
    audio::StreamFormat f;
    f.formatId = audio::formatid::lpcm;
    f.sampleRate = rate;
    f.channels = channels;
    f.framesPerPacket = 400;
    f.bytesPerPacket = rate > 0 ? 400 : 0;
    return f;
}

audio::StreamFormat mp3Format() {
    audio::StreamFormat f;
    f.formatId = audio::formatid::mp3;
    f.sampleRate = 44100;
    f.channels = 2;
    f.framesPerPacket = 1152;
    return f;
}

Station station(const std::string& name, const std::string& url = "http://127.0.0.1:8000/live") {
    Station s;
    s.name = name;
    s.streamURL = url;
    return s;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& settings = SettingsStore::standard();
        for (const char* key : {"bufferingMode", "wifiBuffer", "macPlayerVolume", "manualWifiBuffer",
                                "manualCellularBuffer"}) {
            settings.remove(key);
        }
        settings.set("bufferingMode", foundation::Value("automatic"));
        engine = ExperimentalEnginePlayer::create({sources.factory(), outputs.factory(), nullptr, nullptr});
        engine->onBufferingChanged = [this](bool buffering) {
            events.push_back("buffering " + std::string(buffering ? "true" : "false"));
            if (!buffering && !gateOpenedAt) gateOpenedAt = vt.elapsedSeconds();
        };
        engine->onStreamInfoUpdate = [this](const std::optional<std::string>& format,
                                           std::optional<std::int64_t> bitrate) {
            events.push_back("info " + format.value_or("-") + " " + (bitrate ? std::to_string(*bitrate) : "-"));
        };
        engine->onMetadataUpdate = [this](const std::optional<std::string>& artist,
                                         const std::optional<std::string>& title) {
            events.push_back("title " + artist.value_or("-") + " / " + title.value_or("-"));
        };
        engine->onMetadataRejected = [this] { events.push_back("rejected"); };
    }
    void TearDown() override { engine->stop(); }

    // A first packet now, then `perTenth` bytes every 0.1 s until the gate opens
    // or `limit` seconds pass.
    void feedUntilGateOpens(const audio::StreamFormat& format, std::uint32_t perTenth, double limit = 12) {
        auto& c = sources.last();
        c.deliver(format, 1, 400);
        vt.runUntilIdle();
        while (!gateOpenedAt && vt.elapsedSeconds() < limit) {
            vt.advance(100ms);
            c.deliver(format, perTenth / 400, 400);
            vt.runUntilIdle();
        }
    }

    rt::VirtualTime vt;
    test::FakeSources sources;
    test::FakeOutputs outputs;
    std::shared_ptr<ExperimentalEnginePlayer> engine;
    std::vector<std::string> events;
    std::optional<double> gateOpenedAt;
};

struct GateCase {
    const char* name;
    const char* mode;
    std::optional<std::int64_t> stationBuffer;
    std::optional<double> storedBuffer;
    bool fastStart;
    double rate;  // 0: the byte rate cannot be measured
    std::uint32_t perTenth;
    double opensAt;
};

class PrebufferGateTest : public EngineTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PrebufferGateTest, OpensWhenThePresetsRuleIsMet) {
    const auto& c = GetParam();
    SettingsStore::standard().set("bufferingMode", foundation::Value(c.mode));
    if (c.storedBuffer) SettingsStore::standard().set("wifiBuffer", foundation::Value(*c.storedBuffer));
    auto s = station("Gate");
    s.wifiBuffer = c.stationBuffer;
    if (c.fastStart) {
        engine->playWithFastStart(s);
    } else {
        engine->play(s);
    }
    vt.runUntilIdle();
    feedUntilGateOpens(pcmFormat(c.rate), c.perTenth);
    ASSERT_TRUE(gateOpenedAt) << c.name;
    EXPECT_NEAR(c.opensAt, *gateOpenedAt, 1e-6) << c.name;
    EXPECT_EQ(1, outputs.last().starts);
    EXPECT_TRUE(engine->isPlaying());
}

INSTANTIATE_TEST_SUITE_P(
    Presets, PrebufferGateTest,
    ::testing::Values(
        // A stream that arrives at about real time takes the last ratio step...
        GateCase{"fast", "aggressive", {}, {}, false, 16000, 1600, 3.0},
        // ... unless the preset's hard time-out comes first.
        GateCase{"standard", "automatic", {}, {}, false, 16000, 1600, 6.1},
        GateCase{"relaxed", "relaxed", {}, {}, false, 16000, 1600, 8.1},
        // Without a measured byte rate, the preset's floor of waiting time.
        GateCase{"fastUnknownRate", "aggressive", {}, {}, false, 0, 1600, 0.5},
        GateCase{"standardUnknownRate", "automatic", {}, {}, false, 0, 1600, 2.0},
        GateCase{"relaxedUnknownRate", "relaxed", {}, {}, false, 0, 1600, 4.0},
        // Manual mode with no buffer seconds: the first batch after 0.1 s.
        GateCase{"manualZero", "manual", {}, 0.0, false, 16000, 1600, 0.2},
        // The station's own seconds apply even to a fast start, capped by the hard time-out.
        GateCase{"stationSecondsFast", "automatic", 10, {}, true, 16000, 4000, 4.0},
        GateCase{"stationSecondsCapped", "automatic", 10, {}, true, 16000, 1600, 6.1}),
    [](const auto& info) { return std::string(info.param.name); });

// A server's burst: seconds of audio at the first read, parsed into several
// batches at one instant, then real time. Nothing opens within the first tenth of
// a second, however much it holds; the first batch after it opens the gate when
// the audio in hand holds the preset's seconds for its arrival rate.
struct BurstCase {
    const char* name;
    const char* mode;
    std::optional<std::int64_t> stationBuffer;
    double burstSeconds;
    double opensAt;
};

class BurstGateTest : public EngineTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstGateTest, OpensOnTheBurstWhenItHoldsThePresetsSeconds) {
    const auto& c = GetParam();
    SettingsStore::standard().set("bufferingMode", foundation::Value(c.mode));
    auto s = station("Burst");
    s.wifiBuffer = c.stationBuffer;
    engine->play(s);
    vt.runUntilIdle();
    auto& connection = sources.last();
    const auto format = pcmFormat();
    // 16000 bytes a second in batches of 40 packets (1 s), the last one partial.
    auto left = std::uint32_t(c.burstSeconds * 16000) / 400;
    while (left > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(left, 40);
        connection.deliver(format, n, 400);
        left -= n;
        vt.runUntilIdle();
    }
    while (!gateOpenedAt && vt.elapsedSeconds() < 12) {
        vt.advance(100ms);
        connection.deliver(format, 4, 400);
        vt.runUntilIdle();
    }
    ASSERT_TRUE(gateOpenedAt) << c.name;
    EXPECT_NEAR(c.opensAt, *gateOpenedAt, 1e-6) << c.name;
    EXPECT_EQ(1, outputs.last().starts) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Presets, BurstGateTest,
    ::testing::Values(
        // 4 s at once hold the standard preset's 3 s (for a ratio of 3 or more) and
        // the fast preset's 0.5 s: the batch at 0.1 s is still inside the first
        // tenth, the one at 0.2 s opens.
        BurstCase{"standard", "automatic", {}, 4.0, 0.2},
        BurstCase{"fast", "aggressive", {}, 4.0, 0.2},
        // The relaxed preset wants 5 s: real time tops the burst up
        // (4 s + 0.1 s of audio every 0.1 s reach 5 s at 1.0 s).
        BurstCase{"relaxed", "relaxed", {}, 4.0, 1.0},
        // A burst shorter than the preset asks for: the steps follow the falling
        // ratio (3 s, 4 s, then 5 s at 4.0 s).
        BurstCase{"standardShortBurst", "automatic", {}, 1.0, 4.0},
        // The station's own seconds, met by the burst, after the first tenth too.
        BurstCase{"stationSeconds", "automatic", 2, 4.0, 0.2}),
    [](const auto& info) { return std::string(info.param.name); });

// A live HLS load: all that a poll brings arrives at once, then nothing until the
// next poll 2 s on. The gate opens on a load that holds the preset's audio (3 s
// for the standard preset), at a first start and on a reconnect alike; a shorter
// load waits for the next poll, whose 4 s at a ratio of 2 meet the 4 s wanted.
struct LoadCase {
    const char* name;
    bool reconnect;  // the load comes to a connection the watchdog made
    int segments;    // of 2 s in the first load
    bool opensOnLoad;
};

class HLSLoadGateTest : public EngineTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(HLSLoadGateTest, ALoadOpensTheGateWhenItHoldsThePresetsAudio) {
    const auto& c = GetParam();
    SettingsStore::standard().set("autoReconnect", foundation::Value(true));
    struct Restore {
        ~Restore() { SettingsStore::standard().remove("autoReconnect"); }
    } restore;
    bool buffering = false;
    // An engine made with the setting on (turning it on starts a reconnect).
    engine = ExperimentalEnginePlayer::create({sources.factory(), outputs.factory(), nullptr, nullptr});
    engine->onBufferingChanged = [&](bool b) { buffering = b; };
    engine->play(station("Live", "http://127.0.0.1:8000/live.m3u8"));
    vt.runUntilIdle();
    const auto format = pcmFormat();
    auto load = [&](int segments) {
        for (int i = 0; i < segments; ++i) sources.last().deliver(format, 80, 400);
        sources.last().caughtUp();
        vt.runUntilIdle();
    };
    if (c.reconnect) {
        load(3);
        ASSERT_FALSE(buffering);
        // The list stops moving: the watchdog replaces the connection, 20 s and
        // more after the gate of the first one opened.
        const auto connections = sources.connections.size();
        for (int i = 0; i < 60 && sources.connections.size() == connections; ++i) vt.advance(1s);
        ASSERT_GT(sources.connections.size(), connections);
        ASSERT_TRUE(buffering);
    }
    load(c.segments);
    EXPECT_EQ(!c.opensOnLoad, buffering) << c.name;
    if (c.opensOnLoad) return;
    vt.advance(2s);
    load(1);
    EXPECT_FALSE(buffering) << c.name;
    EXPECT_TRUE(engine->isPlaying()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Loads, HLSLoadGateTest,
    ::testing::Values(LoadCase{"firstStartThreeSegments", false, 3, true},
                      LoadCase{"firstStartOneSegment", false, 1, false},
                      LoadCase{"reconnectThreeSegments", true, 3, true},
                      LoadCase{"reconnectOneSegment", true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FirstBatchReportsFormatAndBitrateOnce) {
    engine->play(station("Radio"));
    vt.runUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"buffering true", "info - -", "title - / -"}), events);
    EXPECT_EQ("http://127.0.0.1:8000/live", sources.last().url);
    events.clear();
    // 128 kbit/s MP3 frames of 417/418 bytes.
    sources.last().deliver(mp3Format(), 10, 418);
    sources.last().deliver(mp3Format(), 10, 417);
    vt.runUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"info MP3 128"}), events);
}

// Vorbis and Opus packets vary in length and carry their frame counts: the byte
// rate comes from those, so the bitrate reads right and the gate opens as for MP3.
TEST_F(EngineTest, VariableFramePacketsGiveTheirRealByteRate) {
    engine->play(station("Ogg"));
    vt.runUntilIdle();
    events.clear();
    audio::StreamFormat vorbis;
    vorbis.formatId = audio::formatid::vorbis;
    vorbis.sampleRate = 44100;
    vorbis.channels = 2;
    // 44100 × 140 / 1024 × 8 ≈ 48 kbit/s, 6030 bytes a second.
    auto& c = sources.last();
    c.deliver(vorbis, 5, 140, 1024);
    vt.runUntilIdle();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("info vorb 48", events.front());
    // Arriving at twice the real-time rate, the standard preset's gate opens well
    // before its hard time-out.
    while (!gateOpenedAt && vt.elapsedSeconds() < 12) {
        vt.advance(100ms);
        c.deliver(vorbis, 9, 140, 1024);
        vt.runUntilIdle();
    }
    ASSERT_TRUE(gateOpenedAt);
    EXPECT_LT(*gateOpenedAt, 4.0);
}

// A station that switches codec inside one stream gets a new player (and decoder),
// as for a new sample rate.
TEST_F(EngineTest, CodecChangeReplacesThePlayer) {
    engine->play(station("Switch"));
    vt.runUntilIdle();
    auto& c = sources.last();
    c.deliver(mp3Format(), 10, 418);
    vt.runUntilIdle();
    ASSERT_EQ(1u, outputs.count());
    auto aac = mp3Format();
    aac.formatId = audio::formatid::aac;
    aac.framesPerPacket = 1024;
    c.deliver(aac, 10, 200);
    vt.runUntilIdle();
    ASSERT_EQ(2u, outputs.count());
    EXPECT_EQ(1, outputs.made[0]->stops);
    EXPECT_EQ(audio::formatid::aac, engine->activeContext()->currentASBD.formatId);
}

TEST_F(EngineTest, BandReplicationRateGivesASecondReport) {
    engine->play(station("AAC"));
    vt.runUntilIdle();
    events.clear();
    auto aac = mp3Format();
    aac.formatId = audio::formatid::aac;
    aac.sampleRate = 22050;
    aac.framesPerPacket = 1024;
    sources.last().sbrOutputRate = 44100;
    sources.last().deliver(aac, 10, 186);  // 22050 × 186 / 1024 × 8 ≈ 32 kbit/s
    vt.runUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"info AAC 32", "info AAC 64"}), events);
}

TEST_F(EngineTest, NewPlayDropsTheOldConnectionsPacketsPlayerAndTitles) {
    engine->play(station("A"));
    vt.runUntilIdle();
    auto& a = sources.last();
    feedUntilGateOpens(pcmFormat(), 16000);
    ASSERT_EQ(1u, outputs.count());
    auto outA = outputs.made[0];
    a.metadata("Artist", "Song of A");
    a.deliver(pcmFormat(), 100, 400);  // submits the buffer that carries the title
    ASSERT_GE(outA->heldCount(), 2u);
    outA->completeAll();  // played: the title's report is on its way to the main queue
    events.clear();

    engine->play(station("B"));  // before the report arrives
    vt.runUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"buffering true", "info - -", "title - / -"}), events);
    EXPECT_EQ(1, outA->stops);
    EXPECT_TRUE(a.stopped);

    // A batch still in flight on A's delivery thread creates nothing.
    a.deliver(pcmFormat(), 4, 400);
    a.metadataRejected();
    vt.runUntilIdle();
    EXPECT_EQ(1u, outputs.count());
    EXPECT_EQ(3u, events.size());

    // B's first batch: its own player; B's reports get through.
    sources.last().deliver(pcmFormat(), 4, 400);
    sources.last().metadataRejected();
    vt.runUntilIdle();
    EXPECT_EQ(2u, outputs.count());
    EXPECT_EQ((std::vector<std::string>{"buffering true", "info - -", "title - / -", "info PCM 128", "rejected"}),
              events);
}

TEST_F(EngineTest, PlayerCreatedForASupersededConnectionIsStoppedNotKept) {
    engine->play(station("A"));
    vt.runUntilIdle();
    auto& a = sources.last();
    a.deliver(pcmFormat(), 4, 400);  // makes A's player; the hand-over is queued
    engine->play(station("B"));      // before the hand-over runs
    vt.runUntilIdle();
    ASSERT_EQ(1u, outputs.count());
    EXPECT_EQ(1, outputs.made[0]->stops);
    EXPECT_EQ(nullptr, engine->aqPlayer());
}

TEST_F(EngineTest, TitleIsReportedAfterItsBufferPlayedAndNeverAfterStop) {
    engine->play(station("A"));
    vt.runUntilIdle();
    auto& a = sources.last();
    a.metadata("Early", "Lost");  // no player yet: dropped
    feedUntilGateOpens(pcmFormat(), 16000);
    auto out = outputs.made[0];
    const auto held = out->heldCount();
    a.metadata("Artist", "Song");
    a.deliver(pcmFormat(), 100, 400);  // the buffer being filled carries the title
    vt.runUntilIdle();
    events.clear();
    for (std::size_t i = 0; i < held; ++i) out->completeOldest();
    vt.runUntilIdle();
    EXPECT_TRUE(events.empty());  // earlier buffers carry no title
    out->completeOldest();
    vt.runUntilIdle();
    EXPECT_EQ((std::vector<std::string>{"title Artist / Song"}), events);

    a.metadata("After", "Stop");
    a.deliver(pcmFormat(), 100, 400);
    ASSERT_GT(out->heldCount(), 0u);
    engine->stop();
    out->completeAll();  // the buffer that carries the title comes back after stop
    vt.runUntilIdle();
    EXPECT_EQ(std::count(events.begin(), events.end(), "title After / Stop"), 0);
    EXPECT_EQ("buffering false", events.back());
}

TEST_F(EngineTest, SampleRateChangeReplacesThePlayerAndStartsTheReplacement) {
    engine->play(station("A"));
    vt.runUntilIdle();
    feedUntilGateOpens(pcmFormat(16000, 1), 16000);
    ASSERT_EQ(1u, outputs.count());
    // Another channel count at the same rate keeps the player.
    sources.last().deliver(pcmFormat(16000, 2), 4, 400);
    EXPECT_EQ(1u, outputs.count());

    gateOpenedAt.reset();
    sources.last().deliver(pcmFormat(32000), 4, 400);
    ASSERT_EQ(2u, outputs.count());
    EXPECT_EQ(1, outputs.made[0]->stops);
    EXPECT_EQ(0, outputs.made[1]->starts);
    const double changedAt = vt.elapsedSeconds();
    feedUntilGateOpens(pcmFormat(32000), 64000);
    ASSERT_TRUE(gateOpenedAt);
    EXPECT_GT(*gateOpenedAt, changedAt);
    EXPECT_EQ(1, outputs.made[1]->starts);
    vt.runUntilIdle();
    EXPECT_EQ(engine->aqPlayer().get(), engine->activeContext()->player.get());
    EXPECT_TRUE(engine->isPlaying());
}

TEST_F(EngineTest, OutputThatCannotBeMadeIsRetriedWithTheNextBatch) {
    engine->play(station("A"));
    vt.runUntilIdle();
    events.clear();
    outputs.failCreation = true;
    sources.last().deliver(pcmFormat(), 4, 400);
    vt.runUntilIdle();
    EXPECT_EQ(nullptr, engine->aqPlayer());
    outputs.failCreation = false;
    sources.last().deliver(pcmFormat(), 4, 400);
    vt.runUntilIdle();
    EXPECT_NE(nullptr, engine->aqPlayer());
    EXPECT_EQ((std::vector<std::string>{"info PCM 128", "info PCM 128"}), events);
}

struct ReplayCase {
    const char* name;
    bool sameStation;
    std::chrono::milliseconds after;
    bool fast;
};

class ReplayTest : public EngineTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayTest, ReplayingTheSameStationSoonAfterAStopUsesTheFastPreset) {
    const auto& c = GetParam();
    const auto a = station("A");
    engine->play(a);
    vt.runUntilIdle();
    engine->stop();
    vt.advance(c.after);
    engine->play(c.sameStation ? a : station("B"));
    vt.runUntilIdle();
    const auto& curve = engine->activeContext()->bufferingCurve;
    const auto& expected = c.fast ? bufferingPresets::fast() : bufferingPresets::standard();
    EXPECT_EQ(expected.unknownFormatFloor, curve.unknownFormatFloor) << c.name;
    EXPECT_EQ(expected.escalationThreshold, curve.escalationThreshold) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Window, ReplayTest,
                         ::testing::Values(ReplayCase{"within", true, 3000ms, true},
                                           ReplayCase{"exactly4s", true, 4000ms, true},
                                           ReplayCase{"after", true, 5000ms, false},
                                           ReplayCase{"otherStation", false, 1000ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FastStartRequestAppliesToOnePlayOnly) {
    engine->playWithFastStart(station("A"));
    EXPECT_EQ(bufferingPresets::fast().unknownFormatFloor, engine->activeContext()->bufferingCurve.unknownFormatFloor);
    engine->play(station("B"));
    EXPECT_EQ(bufferingPresets::standard().unknownFormatFloor,
              engine->activeContext()->bufferingCurve.unknownFormatFloor);
}

TEST_F(EngineTest, InvalidStreamURLLogsAndLeavesTheRunningConnection) {
    log::MemorySink logs;
    engine->play(station("A"));
    const auto running = engine->generation();
    auto bad = station("Broken", "  ");
    engine->play(bad);
    engine->play(station("NoHttp", "ftp://127.0.0.1/x"));
    EXPECT_EQ(running, engine->generation());
    EXPECT_EQ("A", engine->currentStation()->name);
    EXPECT_EQ(1u, sources.connections.size());
    EXPECT_TRUE(logs.contains("Tavelo engine play failed: invalid stream station=Broken id=" + bad.id.uuidString(),
                              "Shortcuts"));
}

TEST_F(EngineTest, StopReportsBufferingOverAndKeepsTheStation) {
    engine->play(station("A"));
    vt.runUntilIdle();
    feedUntilGateOpens(pcmFormat(), 16000);
    engine->stop();
    EXPECT_EQ("buffering false", events.back());
    EXPECT_EQ("A", engine->currentStation()->name);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(1, outputs.made[0]->stops);
    // A stream end of the stopped connection is not reported.
    std::vector<std::string> ends;
    auto connection = engine->streamEnded.connect([&](const std::string& reason) { ends.push_back(reason); });
    sources.last().streamEnd({});
    vt.runUntilIdle();
    EXPECT_TRUE(ends.empty());
}

// Real MP3 packets (1 s of a 1 kHz tone) as the stream parser batches them.
struct ParsedStream {
    audio::StreamFormat format;
    std::vector<std::pair<std::vector<std::uint8_t>, std::vector<audio::PacketDescription>>> batches;
    void deliverTo(test::FakeConnection& c) const {
        for (const auto& [bytes, descs] : batches) {
            c.packets(format, bytes.data(), std::uint32_t(bytes.size()), std::uint32_t(descs.size()), descs.data());
        }
    }
};
ParsedStream parsedTone() {
    const auto bytes = test::testDataBytes("recognition/tone1k.mp3");
    ParsedStream parsed;
    audio::AudioStreamParser parser(audio::FileTypeHint::mp3,
                                    {[&](const audio::StreamFormat& f) { parsed.format = f; }, nullptr,
                                     [&](const std::uint8_t* b, std::size_t n, auto descs) {
                                         parsed.batches.push_back({{b, b + n}, {descs.begin(), descs.end()}});
                                     }});
    parser.parse(bytes.data(), bytes.size());
    parser.finish();
    return parsed;
}

TEST_F(EngineTest, CaptureDecodesPlayedBuffersOfItsOwnConnectionOnly) {
    const auto tone = parsedTone();
    ASSERT_FALSE(tone.batches.empty());
    std::vector<float> early, captured;
    engine->startShazamCapture([&](const audio::PcmBuffer& b) { early.push_back(float(b.frameLength())); });

    auto s = station("Tone");
    s.wifiBuffer = 0;  // the gate opens at the first batch after 0.1 s
    // A connection that hears the tone twice, 0.2 s apart.
    auto connect = [&] {
        engine->play(s);
        vt.runUntilIdle();
        tone.deliverTo(sources.last());
        vt.advance(200ms);
        tone.deliverTo(sources.last());
        vt.runUntilIdle();
    };
    connect();
    ASSERT_TRUE(gateOpenedAt);
    double rate = 0;
    std::size_t channels = 0;
    engine->startShazamCapture([&](const audio::PcmBuffer& b) {
        rate = b.format.sampleRate;
        channels = b.format.channels;
        captured.insert(captured.end(), b.samples.begin(), b.samples.end());
    });
    outputs.last().completeAll();
    EXPECT_TRUE(early.empty());
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(1u, channels);
    ASSERT_GT(captured.size(), 44100u);
    // Inside the first copy of the tone, away from the encoder's leading silence.
    const std::vector<float> middle(captured.begin() + 8820, captured.begin() + 35280);
    EXPECT_NEAR(1000.0, test::toneFrequency(middle, 1, 44100), 10.0);

    // A new connection starts without the capture.
    const auto heard = captured.size();
    connect();
    outputs.last().completeAll();
    EXPECT_EQ(heard, captured.size());
}

// A live HLS station through the real stream source and loader: the loader hands
// on the last three segments of its first load and the next one only at a later
// poll. Virtual time stands still, so the gate must open on that first load alone,
// without a later batch or poll; three segments bridge the wait for the next one.
struct SegmentCase {
    const char* name;
    const char* fixture;
    const char* bufferingMode;
};

class HLSTuneInTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(HLSTuneInTest, TheFirstLoadOpensTheGateWithoutWaitingForTheNextPoll) {
    const auto& c = GetParam();
    rt::VirtualTime vt;
    auto& settings = SettingsStore::standard();
    settings.remove("wifiBuffer");
    settings.set("bufferingMode", foundation::Value(c.bufferingMode));
    test::LoopbackHttpServer server;
    const std::string segment = test::testData(c.fixture);
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 5; ++i) {
        playlist += "#EXTINF:2.0,\ns" + std::to_string(i) + ".seg\n";
        server.route("/s" + std::to_string(i) + ".seg", test::LoopbackHttpServer::Reply::text(segment, "audio/aac"));
    }
    server.route("/live.m3u8", test::LoopbackHttpServer::Reply::text(playlist, "application/vnd.apple.mpegurl"));

    test::FakeOutputs outputs;
    auto engine = ExperimentalEnginePlayer::create({makeStreamPCMSourceFactory(), outputs.factory(), nullptr, nullptr});
    bool audible = false;
    engine->onBufferingChanged = [&](bool buffering) { audible = !buffering; };
    engine->play(station("HLS", server.url("/live.m3u8")));
    const bool opened = test::pumpUntil(vt, [&] { return audible; }, 20s);
    // The gate opens once the whole first load is in (within the first tenth of a
    // second no batch opens it).
    std::vector<std::string> segments;
    int polls = 0;
    test::pumpUntil(vt, [&] {
        segments.clear();
        polls = 0;
        for (const auto& request : server.requests()) {
            if (request.path.starts_with("/s")) segments.push_back(request.path);
            if (request.path == "/live.m3u8") ++polls;
        }
        return segments.size() >= 3;
    }, 5s);
    engine->stop();
    test::pumpUntil(vt, [] { return true; });
    settings.remove("bufferingMode");

    ASSERT_TRUE(opened) << c.name << ": the gate waited for the next poll";
    ASSERT_GT(outputs.count(), 0u);
    EXPECT_EQ(1, outputs.last().starts) << c.name;
    EXPECT_EQ(0.0, vt.elapsedSeconds()) << c.name;
    // The last three, from one poll (the resolver's look at the playlist aside);
    // a body fetched ahead may be asked for before the one it follows.
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ((std::vector<std::string>{"/s2.seg", "/s3.seg", "/s4.seg"}), segments) << c.name;
    EXPECT_LE(polls, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Segments, HLSTuneInTest,
    ::testing::Values(SegmentCase{"adtsStandard", "engine/sine-2s.aac", "automatic"},
                      SegmentCase{"mpegtsStandard", "hls/sine-2s.ts", "automatic"},
                      SegmentCase{"mpegtsRelaxed", "hls/sine-2s.ts", "relaxed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineVolume, StationOffsetAndStoredVolume) {
    rt::VirtualTime vt;
    auto& settings = SettingsStore::standard();
    settings.set("macPlayerVolume", foundation::Value(1.0));
    struct Case {
        std::optional<double> offset;
        float expected;
    };
    for (const auto& c : {Case{{}, 0.92f}, Case{0.5, 0.46f}, Case{1.5, 0.92f}, Case{-0.3, 0.0f}}) {
        Station s;
        s.volumeOffset = c.offset;
        EXPECT_FLOAT_EQ(c.expected, ExperimentalEnginePlayer::engineVolume(s));
    }
    EXPECT_FLOAT_EQ(0.92f, ExperimentalEnginePlayer::engineVolume(std::nullopt));

    test::FakeSources sources;
    test::FakeOutputs outputs;
    auto engine = ExperimentalEnginePlayer::create({sources.factory(), outputs.factory(), nullptr, nullptr});
    engine->setVolume(1.7);
    EXPECT_EQ(1.0, settings.doubleValue("macPlayerVolume"));
    engine->setVolume(0.5);
    engine->play(station("A"));
    sources.last().deliver(pcmFormat(), 4, 400);
    vt.runUntilIdle();
    EXPECT_FLOAT_EQ(0.46f, outputs.last().volume);
    settings.set("macPlayerVolume", foundation::Value(0.25));
    engine->setVolume(std::nullopt);  // re-applies the stored volume to the live player
    EXPECT_FLOAT_EQ(0.23f, outputs.last().volume);
    engine->stop();
}

TEST(EngineVolume, PreviewOffsetStandsInForTheStationsUntilEnded) {
    rt::VirtualTime vt;
    auto& settings = SettingsStore::standard();
    settings.set("macPlayerVolume", foundation::Value(1.0));
    test::FakeSources sources;
    test::FakeOutputs outputs;
    auto engine = ExperimentalEnginePlayer::create({sources.factory(), outputs.factory(), nullptr, nullptr});
    auto s = station("A");
    s.volumeOffset = 0.5;
    engine->play(s);
    sources.last().deliver(pcmFormat(), 4, 400);
    vt.runUntilIdle();
    ASSERT_FLOAT_EQ(0.46f, outputs.last().volume);
    engine->previewVolumeOffset(1.0);
    EXPECT_FLOAT_EQ(0.92f, outputs.last().volume);
    EXPECT_EQ(1.0, settings.doubleValue("macPlayerVolume"));  // nothing stored
    engine->previewVolumeOffset(std::nullopt);
    EXPECT_FLOAT_EQ(0.46f, outputs.last().volume);
    engine->previewVolumeOffset(0.25);
    s.volumeOffset = 0.25;
    engine->setCurrentStation(s);  // saved: the offset counts once
    EXPECT_FLOAT_EQ(0.23f, outputs.last().volume);
    engine->previewVolumeOffset(std::nullopt);
    EXPECT_FLOAT_EQ(0.23f, outputs.last().volume);
    s.volumeOffset = 0.5;
    engine->setCurrentStation(s);  // restored or synced: the level follows while playing
    EXPECT_FLOAT_EQ(0.46f, outputs.last().volume);
    // The preview lasts through a reconnect of the same station, not a play of another.
    engine->previewVolumeOffset(0.25);
    engine->play(s);  // a reconnect
    sources.last().deliver(pcmFormat(), 4, 400);
    vt.runUntilIdle();
    EXPECT_FLOAT_EQ(0.23f, outputs.last().volume);
    engine->play(station("B"));
    sources.last().deliver(pcmFormat(), 4, 400);
    vt.runUntilIdle();
    EXPECT_FLOAT_EQ(0.92f, outputs.last().volume);
    engine->previewVolumeOffset(std::nullopt);
    EXPECT_FLOAT_EQ(0.92f, outputs.last().volume);
    engine->stop();
}

TEST(BufferingHelpers, StandardBitratesAndFormatNames) {
    const std::vector<std::pair<int, int>> bitrates{{88, 80}, {72, 64}, {100, 96}, {300, 320},
                                                    {1, 32},  {0, 32},  {1000, 320}, {128, 128}};
    for (auto [in, out] : bitrates) EXPECT_EQ(out, nearestStandardBitrate(in)) << in;
    EXPECT_EQ("MP3", audioFormatName(audio::formatid::mp3));
    EXPECT_EQ("AAC", audioFormatName(audio::formatid::heAacV2));
    EXPECT_EQ("FLAC", audioFormatName(audio::formatid::flac));
    EXPECT_EQ("opus", audioFormatName(audio::formatid::opus));
}

}  // namespace
}  // namespace tavelo
