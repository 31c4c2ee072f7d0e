// The custom engine against a local Icecast server, in real time: packets from
// the real stream source, decoded and rendered by the real output queue.

#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"

#include "Platform/audio/out/PulseAudioSink.h"
#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PulseAudioRig.h"
#include "tests/support/TestData.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays streams from loopback servers through the custom engine and judges the result by the audio
// that came out as well as by the engine's callbacks. Most tests replace the engine's output
// factory, so that decoded audio lands in a WAV file or on a PulseAudio server whose output is
// recorded. The main queue has to be pumped while a test waits, because the engine's reports are
// observed through it. Recorded samples are read back after playback has ended and checked for
// length, pitch and gaps.
struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

// A 32-bit float WAV as the capture sink writes it.
Wav readFloatWav(const std::filesystem::path& path) {
    // A file that can't be opened gives no bytes, so the loop never runs and rate and channels
    // stay 0. Callers check those two before they divide by them.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    Wav wav;
    // The first 12 bytes are the RIFF tag, the file size and the WAVE tag. The chunks start after
    // them, each with a 4-byte id and a 4-byte size.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.data() + at, 4);
        std::uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::size_t body = at + 8;
        // Within the format chunk the channel count is at offset 2 and the sample rate at offset
        // 4. The bound of 16 bytes keeps both copies inside the file.
        if (id == "fmt " && body + 16 <= bytes.size()) {
            std::uint16_t channels;
            std::uint32_t rate;
            std::memcpy(&channels, bytes.data() + body + 2, 2);
            std::memcpy(&rate, bytes.data() + body + 4, 4);
            wav.channels = channels;
            wav.rate = int(rate);
        } else if (id == "data") {
            // The declared size is cut to what the file really holds, so a header that promises
            // more can't cause a read past the end. With 4000 bytes declared and 1000 left, 250
            // floats are taken.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - body) / 4;
            wav.samples.resize(n);
            std::memcpy(wav.samples.data(), bytes.data() + body, n * 4);
            break;
        }
        // Chunks are padded to an even length, and the pad byte is not part of the size. A 5-byte
        // chunk whose body starts at 20 is followed by the next header at 26, not 25.
        at = body + size + (size & 1);
    }
    return wav;
}

using test::RealTimeMainQueue;

// What the engine reported during one playback, in order of arrival. The two time points keep the
// first occurrence only.
struct Reports {
    std::vector<std::pair<std::string, int>> streamInfo;  // non-empty reports only
    std::vector<std::string> titles;
    std::optional<Clock::time_point> firstAudio;
    std::optional<Clock::time_point> titleAt;
};

// The callbacks hold `r` by reference, so it has to stay alive for as long as they can run.
void listen(ExperimentalEnginePlayer& engine, Reports& r) {
    // A report without a format is dropped. A missing bitrate is stored as -1, which keeps it
    // apart from any real value.
    engine.onStreamInfoUpdate = [&r](const std::optional<std::string>& format, std::optional<std::int64_t> bitrate) {
        if (format) r.streamInfo.emplace_back(*format, bitrate.value_or(-1));
    };
    // The first time buffering ends counts as the start of audio. Later changes leave the time
    // alone, so durations are measured from one fixed point.
    engine.onBufferingChanged = [&r](bool buffering) {
        if (!buffering && !r.firstAudio) r.firstAudio = Clock::now();
    };
    // An update with neither artist nor title is ignored. If only one is present the separator
    // stays, so a lone title "X" is recorded as " - X".
    engine.onMetadataUpdate = [&r](const std::optional<std::string>& artist, const std::optional<std::string>& title) {
        if (!artist && !title) return;
        r.titles.push_back(artist.value_or("") + " - " + title.value_or(""));
        if (!r.titleAt) r.titleAt = Clock::now();
    };
}

Station stationFor(const std::string& url) {
    Station s;
    s.name = "Local Icecast";
    s.streamURL = url;
    return s;
}

// Each test gets its own server and queue, since gtest builds a new fixture per test. The queue is
// declared first and is therefore destroyed last, after the rig.
class EngineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    }
    // The same name gives the same path on every call, so each test uses a file name of its own.
    std::filesystem::path tempFile(const std::string& name) {
        return std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / name;
    }
    // An engine whose outputs render in real time into a WAV file; `sinkFrames`
    // follows the live sink's count.
    std::shared_ptr<ExperimentalEnginePlayer> makeEngine(const std::filesystem::path& wav) {
        // Only the output is replaced. The rest of the default environment stays, including the
        // real stream source that these tests are about.
        auto environment = ExperimentalEnginePlayer::defaultEnvironment();
        // The path is captured by value because the factory runs after this method has returned.
        // `this` is captured as well, so the fixture must outlive any use of the factory.
        environment.makeOutput = makeAudioPacketOutputFactory([this, wav] {
            auto sink = std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::realTime);
            // The address is noted before ownership leaves with the return. The fixture never owns
            // the sink and may use the pointer only while the output keeps it alive.
            liveSink = sink.get();
            return sink;
        });
        return ExperimentalEnginePlayer::create(std::move(environment));
    }
    // Gives 0 until the first sink has been made, so it can be called at any time before the
    // engine is stopped.
    std::int64_t framesWritten() const {
        auto* sink = liveSink.load();
        return sink ? sink->framesWritten() : 0;
    }

    RealTimeMainQueue mainQueue;
    test::IcecastRig rig;
    std::atomic<audio::WavCaptureSink*> liveSink{nullptr};
};

// One row of the parameterised test. `name` becomes part of the gtest name and of the capture
// file's name, so it must be made of letters and digits.
struct Mount {
    const char* name;
    const char* mount;
    bool mp3;
    int frequency;
    const char* format;
};

class EngineMountTest : public EngineEndToEndTest, public ::testing::WithParamInterface<Mount> {};

TEST_P(EngineMountTest, PlaysTheSourceToneWithoutGaps) {
    const auto& m = GetParam();
    ASSERT_TRUE(m.mp3 ? rig.feedMp3(m.mount, m.frequency) : rig.feedAac(m.mount, m.frequency));
    // Playback starts only once the server offers the mount; a request made earlier could meet a
    // missing stream.
    ASSERT_TRUE(rig.waitForMount(m.mount));
    const auto wav = tempFile(std::string(m.name) + ".wav");
    auto engine = makeEngine(wav);
    Reports reports;
    listen(*engine, reports);

    engine->play(stationFor(rig.url(m.mount)));
    ASSERT_TRUE(mainQueue.runUntil([&] { return reports.firstAudio.has_value(); }, 20s)) << "no audio";
    const auto firstAudio = *reports.firstAudio;
    bool alwaysPlaying = true;
    // Listens for 6 s after the first audio, with 10 s as the outer bound. The last callable
    // samples the playing state meanwhile, and a single false sticks because of the `&&`.
    mainQueue.runUntil([&] { return Clock::now() - firstAudio > 6s; }, 10s,
                       [&] { alwaysPlaying = alwaysPlaying && engine->isPlaying(); });
    // Taken before the engine is stopped, so the time spent on shutting down does not count as
    // played.
    const double playedFor = std::chrono::duration<double>(Clock::now() - firstAudio).count();
    engine->stop();
    mainQueue.runUntil([] { return true; }, 0ms);

    EXPECT_TRUE(alwaysPlaying) << "the output ran dry after first audio";
    // Exactly one report is expected: the format must be announced, and not repeated while the
    // stream runs on.
    ASSERT_EQ(1u, reports.streamInfo.size());
    EXPECT_EQ(m.format, reports.streamInfo[0].first);
    // The bitrate is compared for MP3 only. The AAC case makes no demand on it, so a missing value
    // passes there.
    if (m.mp3) {
        EXPECT_EQ(128, reports.streamInfo[0].second);
    }

    const auto captured = readFloatWav(wav);
    ASSERT_GT(captured.rate, 0);
    ASSERT_GT(captured.channels, 0);
    // Samples are interleaved, so the count is divided by the channels first. 88200 samples in 2
    // channels at 44100 Hz are 44100 frames, or 1 s.
    const double seconds = double(captured.samples.size() / std::size_t(captured.channels)) / captured.rate;
    // Rendered in real time: a gap would leave the capture short of the time that passed.
    EXPECT_NEAR(playedFor, seconds, 0.3);
    // Skip the decoder's first frames, then the tone must be whole and right.
    const std::size_t skip = std::size_t(captured.rate / 10) * std::size_t(captured.channels);
    // The skip is a tenth of a second in whole frames: at 44100 Hz and 2 channels, 4410 * 2 = 8820
    // samples. Asking for ten times that means at least one second was captured.
    ASSERT_GT(captured.samples.size(), skip * 10);
    const std::vector<float> body(captured.samples.begin() + std::ptrdiff_t(skip), captured.samples.end());
    const double frequency = test::toneFrequency(body, std::size_t(captured.channels), captured.rate);
    EXPECT_NEAR(m.frequency, frequency, m.frequency * 0.01);
    // The limit is 5 ms, which is 220 frames at 44100 Hz. A 440 Hz tone crosses zero about every
    // 1.1 ms, so its own quiet moments stay far below it.
    EXPECT_LT(test::longestSilence(body, std::size_t(captured.channels)), std::size_t(captured.rate / 200))
        << "silence inside the played audio";
}

INSTANTIATE_TEST_SUITE_P(Icecast, EngineMountTest,
                         ::testing::Values(Mount{"mp3", "/tone.mp3", true, 440, "MP3"},
                                           Mount{"aac", "/tone.aac", false, 660, "AAC"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams that would buffer for ever without a word reach the engine as a stream
// end with their reason, so its recovery acts.
TEST(EngineStreamFailures, ReachTheEngineAsAStreamEnd) {
    RealTimeMainQueue mainQueue;
    test::LoopbackHttpServer server;
    // The playlist's only entry is its own address, so following it never arrives at audio.
    server.route("/self.m3u", test::LoopbackHttpServer::Reply::text("#EXTM3U\n" + server.url("/self.m3u") + "\n",
                                                                    "audio/x-mpegurl"));
    // The relative name resolves to the playlist itself, so every variant that is followed turns
    // out to be another master playlist.
    server.route("/master.m3u8",
                 test::LoopbackHttpServer::Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nmaster.m3u8\n",
                                                       "application/vnd.apple.mpegurl"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/self.m3u", "Stream unresolvable"},
        {"/master.m3u8", "HLS playlists nested too deep"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        auto engine = ExperimentalEnginePlayer::create(ExperimentalEnginePlayer::defaultEnvironment());
        std::vector<std::string> ends;
        auto connection = engine->streamEnded.connect([&](const std::string& why) { ends.push_back(why); });
        engine->play(stationFor(server.url(path)));
        ASSERT_TRUE(mainQueue.runUntil([&] { return !ends.empty(); }, 10s));
        // Only the first reason is compared, because recovery may try again and add further ends
        // before the engine is stopped.
        EXPECT_EQ(ends.front(), reason);
        engine->stop();
    }
}

// A file served over plain HTTP (its length declared, the connection closed after
// it) is no live stream: it plays once to its end, and then the engine stops by
// itself and tells its owner, where a live stream's end would reconnect.
TEST(EngineFileEnd, PlaysAFileToItsEndOnceAndStops) {
    struct Case {
        const char* file;
        double seconds;  // what the file decodes to
    };
    // Below and above the length under which a clean end counts as a short read.
    for (const Case& c : {Case{"sine-2s.mp3", 2.04}, Case{"sine-10s.mp3", 10.03}}) {
        SCOPED_TRACE(c.file);
        RealTimeMainQueue mainQueue;
        // On: a live stream's end would be followed by a reconnect.
        foundation::SettingsStore::standard().set("autoReconnect", foundation::Value(true));
        test::LoopbackHttpServer server;
        server.route("/file.mp3", test::LoopbackHttpServer::Reply::text(test::testData(std::string("engine/") + c.file),
                                                                          "audio/mpeg"));
        const auto wav = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "file-end.wav";
        auto environment = ExperimentalEnginePlayer::defaultEnvironment();
        // This sink is not tied to the clock, so the ten-second file need not take ten seconds to
        // render.
        environment.makeOutput = makeAudioPacketOutputFactory(
            [wav] { return std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::asFastAsFed); });
        auto engine = ExperimentalEnginePlayer::create(std::move(environment));
        std::vector<std::string> ends;
        auto connection = engine->streamEnded.connect([&](const std::string& why) { ends.push_back(why); });
        int pauses = 0;
        engine->onPause = [&] { ++pauses; };

        engine->play(stationFor(server.url("/file.mp3")));
        // The test never calls `stop()` here, so `isRunning()` can turn false only through the
        // engine's own decision.
        ASSERT_TRUE(mainQueue.runUntil([&] { return !engine->isRunning(); }, 20s)) << "still running";
        // Nothing more happens: no reconnect asks for the file again (after the first
        // attempt's 2 s delay).
        const auto requests = server.requests().size();
        // The condition never holds, so the whole 2.5 s pass while the queue is still served. A
        // reconnect due after 2 s would get its chance to show up.
        mainQueue.runUntil([] { return false; }, 2500ms);

        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(ends, std::vector<std::string>{"EOF"});
        EXPECT_EQ(pauses, 1);
        // Compared with the count taken at the end of playback, not with a fixed number: what
        // matters is that nothing asks again afterwards.
        EXPECT_EQ(server.requests().size(), requests);
        const auto captured = readFloatWav(wav);
        // The file is mono, so the sample count divided by the rate is already its length in
        // seconds, and the tone checks below pass 1 channel.
        ASSERT_EQ(captured.rate, 44100);
        ASSERT_EQ(captured.channels, 1);
        // Played once, whole: the first and the last frame are there, nothing twice.
        EXPECT_NEAR(double(captured.samples.size()) / captured.rate, c.seconds, 0.05);
        // The encoder's lead-in and tail are left out of the tone checks.
        const std::size_t edge = std::size_t(captured.rate / 10);
        // One edge is a tenth of a second, 4410 samples. Requiring more than four of them leaves
        // over two after both ends are cut off, so the iterators below can't cross.
        ASSERT_GT(captured.samples.size(), 4 * edge);
        const std::vector<float> body(captured.samples.begin() + std::ptrdiff_t(edge),
                                      captured.samples.end() - std::ptrdiff_t(edge));
        EXPECT_NEAR(test::toneFrequency(body, 1, captured.rate), 440.0, 0.5);
        EXPECT_LT(test::longestSilence(body, 1), std::size_t(captured.rate / 200)) << "a gap inside the file";
    }
}

// A title set on the server reaches the engine behind audio that is still waiting to be heard. The
// test takes the delivered byte count and the rendered time before setting the title, then checks
// that the rendered time has caught up once the title is reported.
TEST_F(EngineEndToEndTest, StreamTitleIsReportedOnlyAfterItsAudioPlayed) {
    ASSERT_TRUE(rig.feedMp3("/titled.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/titled.mp3"));
    auto engine = makeEngine(tempFile("titled.wav"));
    Reports reports;
    listen(*engine, reports);
    engine->play(stationFor(rig.url("/titled.mp3")));
    ASSERT_TRUE(mainQueue.runUntil([&] { return reports.firstAudio.has_value(); }, 20s));
    // One more second of playing lets packets gather ahead of the output.
    mainQueue.runUntil([] { return false; }, 1s);

    // What had arrived when the title was set is still partly queued for output.
    std::int64_t deliveredBytes;
    {
        auto context = engine->activeContext();
        // The byte count is shared progress state and is read under its lock. The surrounding
        // block releases the lock before the long waits, which would otherwise hold up whoever
        // else needs it.
        std::lock_guard lock(context->progressLock);
        deliveredBytes = context->decodedPacketBytes;
    }
    // Frames become seconds at the rate of 44100 Hz that this test assumes for the sink.
    const double renderedAtSet = double(framesWritten()) / 44100;
    ASSERT_TRUE(rig.setStreamTitle("/titled.mp3", "Test Artist - Test Title"));
    ASSERT_TRUE(mainQueue.runUntil([&] { return reports.titleAt.has_value(); }, 25s)) << "no title";
    // Read before `stop()`, while the live sink can still be asked for its count.
    const double renderedAtReport = double(framesWritten()) / 44100;
    engine->stop();

    ASSERT_EQ(1u, reports.titles.size());
    EXPECT_EQ("Test Artist - Test Title", reports.titles[0]);
    // 128 kbit/s: 16000 bytes a second. Everything delivered before the title was
    // set has been heard before the title is reported.
    const double queuedAhead = double(deliveredBytes) / 16000.0 - renderedAtSet;
    // With 80000 bytes delivered and 1.5 s rendered, 5 - 1.5 = 3.5 s are queued. Without a clear
    // lead, a title reported at once would also pass the next check.
    EXPECT_GT(queuedAhead, 1.0) << "the test needs audio queued ahead of the title";
    // The 2000 bytes of tolerance are an eighth of a second. For 80000 delivered bytes the output
    // must have rendered at least 78000 / 16000 = 4.875 s.
    EXPECT_GE(renderedAtReport * 16000.0, double(deliveredBytes) - 2000.0)
        << "title reported " << renderedAtReport - renderedAtSet << " s after it was set, with " << queuedAhead
        << " s queued ahead";
}

TEST_F(EngineEndToEndTest, PlaysThroughAPulseAudioServer) {
    test::PulseAudioRig pulse;
    TAVELO_REQUIRE_PEER(pulse.started(), "PulseAudio", pulse.failure());
    ASSERT_TRUE(rig.feedMp3("/pulse.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/pulse.mp3"));

    audio::PulseAudioSink::Options options;
    options.server = pulse.server();
    options.device = pulse.sinkName();
    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    environment.makeOutput =
        makeAudioPacketOutputFactory([options] { return std::make_unique<audio::PulseAudioSink>(options); });
    auto engine = ExperimentalEnginePlayer::create(std::move(environment));
    Reports reports;
    listen(*engine, reports);

    const auto recording = tempFile("pulse.raw");
    // Recording starts before playback so that the beginning is not missed. The later arithmetic
    // relies on this rate and on one channel.
    ASSERT_TRUE(pulse.startRecording(recording, 44100, 1));
    engine->play(stationFor(rig.url("/pulse.mp3")));
    ASSERT_TRUE(mainQueue.runUntil([&] { return reports.firstAudio.has_value(); }, 20s)) << "no audio";
    mainQueue.runUntil([] { return false; }, 4s);
    EXPECT_TRUE(engine->isPlaying());
    engine->stop();
    pulse.stopRecording();

    std::ifstream in(recording, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // The recording is raw 16-bit samples without a header. An odd last byte is dropped by the
    // division.
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + 2 * i, 2);
        // Scales to the range from -1 up to just below 1; a sample of -16384 becomes -0.5.
        samples[i] = float(s) / 32768.0f;
    }
    // The monitor records silence before the stream starts: keep what is loud.
    std::size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < 0.01f) ++first;
    // If nothing was loud, `first` equals the size and the difference is 0, so the test fails
    // here. Passing it also keeps both iterators below in range.
    ASSERT_GT(samples.size() - first, std::size_t(44100)) << "less than a second was heard";
    // Takes the stretch from 0.1 s to 1 s after the first loud sample, 39690 samples, which leaves
    // out the onset.
    const std::vector<float> heard(samples.begin() + std::ptrdiff_t(first) + 4410,
                                   samples.begin() + std::ptrdiff_t(first) + 44100);
    EXPECT_NEAR(440.0, test::toneFrequency(heard, 1, 44100), 4.4);
}

}  // namespace
}  // namespace tavelo
