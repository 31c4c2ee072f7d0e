// The two recognizers with a real recognition session: the tap recognizer fed
// by a fake engine, the stream recognizer reading a loopback stream. Virtual
// time drives the time-outs; the session's worker is real.

#include "Platform/recognition/SongCatalog.h"
#include "Tavelo/recognition/AudioRecognizerStream.h"
#include "Tavelo/recognition/AudioRecognizerTap.h"
#include "Tavelo/recognition/ShazamRateConverter.h"
#include "tests/support/FakeAudioPlayerService.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/SongSynth.h"
#include "tests/support/Wait.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// A catalog of songs 1 and 2, fingerprinted from 44.1 kHz stereo.
std::string makeCatalog() {
    // The static is initialised once per process, so the costly synthesis and fingerprinting
    // happen for the first test only and later ones reuse the file.
    static const std::string path = [] {
        const auto file = std::filesystem::path(std::getenv("TMPDIR")) / "recognizers.db";
        std::vector<recognition::CatalogSong> songs;
        for (std::uint32_t seed : {1u, 2u}) {
            const auto pcm = test::synthesizeSong(seed);
            recognition::CatalogSong s;
            s.title = "Title " + std::to_string(seed);
            s.artist = "Artist " + std::to_string(seed);
            s.webURL = "https://example.org/" + std::to_string(seed);
            s.duration = pcm.seconds();
            // The samples are interleaved stereo, so the frame count is half the sample count.
            s.fingerprint = *recognition::fingerprintPcm(pcm.samples.data(), pcm.samples.size() / 2, 44100, 2);
            songs.push_back(std::move(s));
        }
        std::string error;
        // A failed write marks the running test as failed but still returns the path, so the tests
        // go on without a usable catalog.
        if (!recognition::writeSongCatalog(file.string(), songs, &error)) ADD_FAILURE() << error;
        return file.string();
    }();
    return path;
}

// Song `seed` as the engine decodes it: mono float at 22.05 kHz, from `from` seconds.
std::vector<audio::PcmBuffer> engineBuffers(std::uint32_t seed, double from, double seconds) {
    test::SynthOptions options;
    // With one channel a sample is a frame, so the arithmetic below can use seconds times 22050
    // directly.
    options.sampleRate = 22050;
    options.channels = 1;
    const auto pcm = test::synthesizeSong(seed, options);
    std::vector<audio::PcmBuffer> out;
    // The end is clamped to the length of the song. Asking for 10 s from 20 s gives samples 441000
    // up to 661500, and a start beyond the end gives no buffers.
    const auto first = std::size_t(from * 22050), end = std::min(pcm.samples.size(), std::size_t((from + seconds) * 22050));
    for (std::size_t at = first; at < end; at += 4096) {
        audio::PcmBuffer b;
        b.format = {22050, 1};
        // The last buffer may be shorter than 4096 samples. Dividing by 32768 brings 16-bit
        // samples into the range from -1 to just below 1.
        for (std::size_t i = at; i < std::min(end, at + 4096); ++i) b.samples.push_back(float(pcm.samples[i]) / 32768.0f);
        out.push_back(std::move(b));
    }
    return out;
}

class RecognizerTest : public ::testing::Test {
protected:
    // The task writes through `out` and `done` when identify() answers, so both must outlive it.
    // `done` is separate because an empty result is a valid answer and cannot show by itself that
    // the call has ended.
    rt::Task identifyTap(RecognitionRequestSource source, double timeout, std::optional<RecognitionResult>* out,
                         bool* done) {
        auto pending = tap->identify(engine, source, timeout);
        *out = co_await std::move(pending);
        *done = true;
    }
    // Feeds the buffers on this thread as the engine's audio thread would,
    // letting the worker finish each, until a result is posted.
    void feed(const std::vector<audio::PcmBuffer>& buffers, const std::function<bool()>& stop = {}) {
        for (const auto& b : buffers) {
            // The recognizer may end its capture between two buffers, which takes the handler
            // away. It is therefore checked before each buffer and not just once.
            if (!engine->captureHandler) return;
            engine->captureHandler(b);
            // An empty job run synchronously returns once the work queued before it is finished.
            // Only then can the main queue be drained with the worker's result already posted; the
            // other way round, a match could be noticed a buffer late.
            service->queue().sync([] {});
            vt.runUntilIdle();
            if (stop && stop()) return;
        }
    }
    std::vector<std::string> lines(const std::string& category) const { return sink.messages(category); }

    rt::VirtualTime vt;
    log::MemorySink sink;
    // Each test has a service of its own, but they all read the one catalog file.
    std::shared_ptr<recognition::RecognitionService> service = std::make_shared<recognition::RecognitionService>(makeCatalog());
    std::shared_ptr<AudioRecognizerTap> tap = AudioRecognizerTap::create(service);
    std::shared_ptr<FakeAudioPlayerService> engine = std::make_shared<FakeAudioPlayerService>();
};

TEST_F(RecognizerTest, TapNamesTheEngineAudioAndStopsTheCapture) {
    std::optional<RecognitionResult> result;
    bool done = false;
    rt::Task t = identifyTap(RecognitionRequestSource::manual, 15, &result, &done);
    vt.runUntilIdle();
    // The capture starts from the main queue, so the handler exists only after the drain above.
    ASSERT_TRUE(engine->captureHandler);
    feed(engineBuffers(1, 20, 10), [&] { return done; });
    ASSERT_TRUE(done);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, "Title 1");
    EXPECT_EQ(result->webURL, "https://example.org/1");
    ASSERT_TRUE(result->matchOffset);
    // The offset is a position in the song, not in the audio fed. Feeding began at 20 s and ends
    // by 30 s, so the match has to fall in that span, with one second of slack at the top.
    EXPECT_GT(*result->matchOffset, 20);
    EXPECT_LT(*result->matchOffset, 31);
    EXPECT_THAT(engine->calls, ElementsAre("startShazamCapture", "stopShazamCapture"));
    // Many buffers were fed, yet the format is logged for the first one only.
    EXPECT_THAT(lines("Shortcuts"), ElementsAre("Recognition tap pcm source=manual format=22050Hz 1ch 1"));
    const auto own = lines("AudioRecognizerTap");
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own.front(), "Starting tap-based recognition");
    EXPECT_EQ(own.back(), "Match: Title 1 by Artist 1");
    EXPECT_EQ(tap->activeSourceName(), "unknown");
}

TEST_F(RecognizerTest, TapTimesOutWithItsDiagnosticsAndNoMatchNeverEndsIt) {
    std::optional<RecognitionResult> result;
    bool done = false;
    rt::Task t = identifyTap(RecognitionRequestSource::automatic, 10, &result, &done);
    vt.runUntilIdle();
    // feed() drains queues but advances no time, so the whole 10 s time-out is still ahead when
    // the audio ends.
    feed(engineBuffers(77, 0, 9));  // not catalogued: no-matches at 6 and 8 s
    EXPECT_FALSE(done);
    vt.advance(10s);
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    // Only the first no-match gets a line of its own; the second shows in the count noMatch=2. The
    // 198450 frames are 9 x 22050: 48 full buffers hold 196608 and the 49th the remaining 1842.
    const auto shortcuts = lines("Shortcuts");
    // 9 s of 4096-frame buffers: 49 buffers, 198450 frames.
    EXPECT_THAT(shortcuts, ElementsAre("Recognition tap pcm source=auto format=22050Hz 1ch 1",
                                       "Recognition no-match source=auto path=tap n=1",
                                       "Recognition timeout source=auto path=tap fed=49buf/198450frames "
                                       "format=22050Hz 1ch 1 noMatch=2"));
    EXPECT_THAT(lines("AudioRecognizerTap"), Contains("Recognition timed out after 10.000000s"));
}

// Mended: a match of a replaced recognition ends only its own recognition.
TEST_F(RecognizerTest, ANewerCallReplacesTheOlderAndALateMatchOfTheOlderIsDropped) {
    std::optional<RecognitionResult> first, second;
    bool firstDone = false, secondDone = false;
    rt::Task a = identifyTap(RecognitionRequestSource::manual, 15, &first, &firstDone);
    vt.runUntilIdle();
    // A newer call is on its way to the main queue when the worker finds song 1
    // for the older one and posts that match behind it.
    rt::Task b = identifyTap(RecognitionRequestSource::automatic, 10, &second, &secondDone);
    // The handler is called directly because feed() would drain the main queue after each buffer.
    // That would run the newer call too early and lose the order this test depends on.
    bool posted = false;
    for (const auto& buffer : engineBuffers(1, 20, 10)) {
        engine->captureHandler(buffer);
        service->queue().sync([] {});
        // The worker logs the match itself, so the line appears while the main queue is still
        // untouched. It serves as the sign that the late result is waiting there.
        if (sink.contains("Match: Title 1 by Artist 1")) {
            posted = true;
            break;
        }
    }
    ASSERT_TRUE(posted);
    // Runs the queue in order: first the newer call, which ends the older one with nothing, then
    // the older one's match, which finds its recognition replaced.
    vt.runUntilIdle();
    EXPECT_TRUE(firstDone);
    EXPECT_FALSE(first);
    EXPECT_FALSE(secondDone);  // the late match did not end the newer recognition
    // The older capture is stopped before the newer one starts, and the last start has no stop yet
    // because that recognition is still listening.
    EXPECT_THAT(engine->calls, ElementsAre("startShazamCapture", "stopShazamCapture", "startShazamCapture"));
    vt.advance(10s);
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(second);
    // The older call's time-out was cancelled with it: one time-out line only.
    vt.advance(10s);
    // By now 20 s have passed, beyond the older call's 15 s as well as the newer call's 10 s.
    // rfind with position 0 tests for a prefix, and each hit adds one.
    int timeouts = 0;
    for (const auto& l : lines("Shortcuts")) timeouts += l.rfind("Recognition timeout", 0) == 0;
    EXPECT_EQ(timeouts, 1);
}

TEST_F(RecognizerTest, CancellingTheCallerOrTheRecognizerEndsItWithNothing) {
    // An idle cancel still writes its line, but it must not reach the engine.
    tap->cancel();  // nothing running
    vt.runUntilIdle();
    EXPECT_THAT(lines("AudioRecognizerTap"), ElementsAre("Recognition cancelled"));
    EXPECT_TRUE(engine->calls.empty());

    // Starts with a value so that the empty result below proves the task really wrote its answer.
    // The second half resets it for the same reason.
    std::optional<RecognitionResult> result = RecognitionResult{};
    bool done = false;
    rt::Task t = identifyTap(RecognitionRequestSource::manual, 15, &result, &done);
    vt.runUntilIdle();
    // Cancelling the caller's task does not abandon the coroutine at its await: identify() answers
    // with nothing and the lines after it still run, which is why `done` becomes true.
    t.cancel();
    vt.runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    // Passes the 15 s limit to show that the time-out was cancelled along with the recognition.
    vt.advance(20s);
    for (const auto& l : lines("Shortcuts")) EXPECT_EQ(l.find("timeout"), std::string::npos) << l;

    done = false;
    result = RecognitionResult{};
    rt::Task u = identifyTap(RecognitionRequestSource::shortcut, 15, &result, &done);
    vt.runUntilIdle();
    // This time the caller's task is left alone and the recognizer is told to stop; the caller
    // must see the same empty answer.
    tap->cancel();
    vt.runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
}

TEST_F(RecognizerTest, RateConversionTo48kHzOnlyWhereNeeded) {
    ShazamRateConverter converter;
    audio::PcmBuffer at441{{44100, 2}, std::vector<float>(2 * 4096, 0.1f)};
    // Comparing addresses shows that the very same buffer comes back, with no copy made. At 44.1
    // and 48 kHz this holds for stereo and mono alike, and no converter is created.
    EXPECT_EQ(&converter.convertForShazam(at441), &at441);
    audio::PcmBuffer at48{{48000, 1}, std::vector<float>(4096, 0.1f)};
    EXPECT_EQ(&converter.convertForShazam(at48), &at48);
    EXPECT_EQ(converter.convertersMade(), 0);
    audio::PcmBuffer at22{{22050, 1}, std::vector<float>(4096, 0.1f)};
    const auto& out = converter.convertForShazam(at22);
    EXPECT_EQ(out.format, (audio::PcmFormat{48000, 1}));
    // 4096 frames at 22.05 kHz become about 8916 at 48 kHz, and with 1024 spare the limit is 9940.
    // The lower bound of 8000 leaves room for frames a resampler holds back at the start.
    EXPECT_LE(out.frameLength(), std::size_t(48000.0 / 22050 * 4096 + 1024));
    EXPECT_GT(out.frameLength(), 8000u);
    // The same input format again reuses the existing converter, so the count stays at 1.
    converter.convertForShazam(at22);
    EXPECT_EQ(converter.convertersMade(), 1);
    // A change of channel count alone, at an unchanged rate, calls for a new converter.
    audio::PcmBuffer stereo22{{22050, 2}, std::vector<float>(2 * 4096, 0.1f)};
    converter.convertForShazam(stereo22);
    EXPECT_EQ(converter.convertersMade(), 2);
}

// The stream recognizer opens the station a second time, names the song and
// lets the connection go; an uncatalogued stream times out.
TEST_F(RecognizerTest, StreamRecognizerMatchesALoopbackStreamAndClosesItsConnection) {
    const auto dir = std::filesystem::path(std::getenv("TMPDIR"));
    test::SynthSong song = test::synthesizeSong(2);
    // Drops 2 channels x 44100 x 10 = 882000 samples, the first ten seconds, so the stream joins
    // the song midway as a live one would. The song must be longer than that.
    song.samples.erase(song.samples.begin(), song.samples.begin() + 2 * 44100 * 10);
    ASSERT_TRUE(test::writeWav((dir / "s2.wav").string(), song));
    ASSERT_TRUE(test::ffmpegEncode((dir / "s2.wav").string(), (dir / "s2.mp3").string(),
                                   {"-c:a", "libmp3lame", "-b:a", "128k"}));
    std::ifstream in(dir / "s2.mp3", std::ios::binary);
    const std::string mp3{std::istreambuf_iterator<char>(in), {}};
    test::LoopbackHttpServer server;
    test::LoopbackHttpServer::RawReply reply;
    // The status line is ICY, as some radio servers send it, and not HTTP; that is why the reply
    // is written out raw.
    reply.steps.push_back({"ICY 200 OK\r\ncontent-type: audio/mpeg\r\n\r\n", 0ms});
    // At 128 kbit/s, 16000 bytes are one second of audio. Paired with 20 ms each, they arrive far
    // faster than they would play, which keeps the test short.
    for (std::size_t at = 0; at < mp3.size(); at += 16000) reply.steps.push_back({mp3.substr(at, 16000), 20ms});
    // The server does not hang up after the last chunk, so a connection count of zero later on
    // must be the recognizer's doing.
    reply.holdOpen = true;
    server.raw("/live", reply);

    auto recognizer = AudioRecognizerStream::create(service);
    std::optional<RecognitionResult> result;
    bool done = false;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the task.
    auto run = [&]() -> rt::Task {
        auto pending = recognizer->identify(server.url("/live"), RecognitionRequestSource::manual, 15);
        result = co_await std::move(pending);
        done = true;
    };
    rt::Task t = run();
    // The network and the worker run in real time, so the 20 s here are a real limit, during which
    // the main queue is kept going.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return done; }, 20s));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, "Title 2");
    EXPECT_THAT(lines("Shortcuts"), Contains("Recognition stream pcm source=manual"));
    EXPECT_THAT(lines("ShazamStream"), Contains("Starting stream-based recognition"));
    // The connection closes apart from the result, so its end is waited for and not checked at
    // once.
    EXPECT_TRUE(test::waitUntil([&] { return server.openRawConnections() == 0; }, 5s));
    // Its time-out still writes its lines at 15 s, and changes nothing.
    vt.advance(15s);
    EXPECT_THAT(lines("Shortcuts"), Contains("Recognition timeout source=manual path=stream"));
    EXPECT_THAT(lines("ShazamStream"), Contains("Recognition timed out after 15.000000s"));
}

}  // namespace
}  // namespace tavelo::testing
