// The matcher against re-encoded audio: 8 catalogued and 2 unknown synthesised
// songs through the codec chains stations use. The right song with its offset
// within 10 s of audio; unknown songs never match in 15 s.

#include "Platform/recognition/SongCatalog.h"
#include "tests/Platform/recognition/RecognitionRig.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace recognition;

constexpr int catalogued = 8;
// Catalogued songs use the seeds 1 to 8, so 100 and 101 give songs that the catalog does not hold.
constexpr std::uint32_t firstUnknownSeed = 100;
// In seconds. The offset test adds the audio fed so far to this to predict where in the song a
// match should lie.
constexpr double excerptStart = 13.3;

// The catalog is built once and shared by all tests of the suite, which only read it. Song i is
// made from seed i + 1 and titled "Title i", so a test can work out the expected title from the
// index alone.
class MatcherTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // TMPDIR has to be set in the environment, since its value is used without a fallback.
        dir_ = new fs::path(fs::path(std::getenv("TMPDIR")) / "matcher");
        fs::create_directories(*dir_);
        std::string manifest = "[";
        for (int i = 0; i < catalogued; ++i) {
            const std::string name = "song" + std::to_string(i) + ".wav";
            ASSERT_TRUE(writeWav((*dir_ / name).string(), synthesizeSong(std::uint32_t(i + 1))));
            manifest += (i ? "," : "") + manifestEntry(name, "Title " + std::to_string(i), "Artist " + std::to_string(i));
        }
        manifest += "]";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the builder below opens the manifest.
        std::ofstream(*dir_ / "manifest.json") << manifest;
        ASSERT_EQ(runChild({TAVELO_SONGCATALOG_TOOL, "build", "--catalog", catalogPath(), (*dir_ / "manifest.json").string()}), 0);
    }
    static void TearDownTestSuite() {
        // Frees only the path object; the songs and the catalog stay on disk.
        delete dir_;
        dir_ = nullptr;
    }
    static std::string catalogPath() { return (*dir_ / "catalog.db").string(); }

    // The excerpt of song `seed` from `excerptStart`, through the chain.
    static std::optional<DecodedAudio> excerpt(std::uint32_t seed, const std::string& chain, double seconds) {
        // Songs are kept between calls because several chains use the same one. The working copy
        // below is separate, since cutting and adding noise change it and the next chain needs the
        // whole song.
        static std::map<std::uint32_t, SynthSong> songs;
        if (!songs.count(seed)) songs[seed] = synthesizeSong(seed);
        SynthSong song = songs[seed];
        const auto first = std::size_t(excerptStart * song.sampleRate) * std::size_t(song.channels);
        // The length is worked out in frames and then multiplied by the channels, so that the cut
        // falls between frames and the channels keep their places. At 44100 Hz in stereo, 10.5 s
        // are 463050 frames or 926100 samples.
        const auto count = std::size_t(seconds * song.sampleRate) * std::size_t(song.channels);
        // The end is limited to the song's length but the start is not, so a song has to be longer
        // than excerptStart.
        song.samples = std::vector<std::int16_t>(song.samples.begin() + std::ptrdiff_t(first),
                                                 song.samples.begin() + std::ptrdiff_t(std::min(first + count, song.samples.size())));
        std::vector<std::string> args;
        std::string ext;
        if (chain == "mp3-128k-stereo") args = {"-c:a", "libmp3lame", "-b:a", "128k"}, ext = "mp3";
        if (chain == "aac-96k-48k") args = {"-c:a", "aac", "-b:a", "96k", "-ar", "48000"}, ext = "m4a";
        if (chain == "mp3-48k-22k-mono") args = {"-c:a", "libmp3lame", "-b:a", "48k", "-ar", "22050", "-ac", "1"}, ext = "mp3";
        if (chain == "opus-32k-pink") {
            // The noise goes in before the encoding, so the codec has to spend its bits on it too.
            // The seed is passed along with the song.
            addPinkNoise(song, -6, seed);
            args = {"-c:a", "libopus", "-b:a", "32k"}, ext = "ogg";
        }
        // atempo makes the audio 2 percent faster and keeps the pitch. 10 s of it then cover about
        // 10.2 s of the song, so the fed time no longer predicts the offset and the test skips
        // that check for this chain.
        if (chain == "tempo-2pct") args = {"-af", "atempo=1.02", "-c:a", "libmp3lame", "-b:a", "128k"}, ext = "mp3";
        const std::string base = (*dir_ / (chain + "-" + std::to_string(seed))).string();
        if (!writeWav(base + ".wav", song) || !ffmpegEncode(base + ".wav", base + "." + ext, args)) return std::nullopt;
        return decodeAudioFile(base + "." + ext);
    }

    static fs::path* dir_;
};
fs::path* MatcherTableTest::dir_ = nullptr;

TEST_F(MatcherTableTest, RightSongAndOffsetWithinTenSecondsOfAudio) {
    const struct {
        const char* chain;
        bool checkOffset;
    } chains[] = {{"mp3-128k-stereo", true}, {"aac-96k-48k", true}, {"mp3-48k-22k-mono", true},
                  {"opus-32k-pink", true},   {"tempo-2pct", false}};
    auto service = std::make_shared<RecognitionService>(catalogPath());
    // Each chain takes 4 of the 8 songs, a different 4 each time, to keep the encoding short.
    int firstSong = 0;
    for (const auto& chain : chains) {
        // The start runs 3, 6, 1, 4, 7. Together with the step of 2 below, the first chain takes
        // songs 3, 5, 7, 1 and the second 6, 0, 2, 4, so odd and even songs alternate from chain
        // to chain.
        firstSong = (firstSong + 3) % catalogued;
        for (int n = 0; n < 4; ++n) {
            const int i = (firstSong + n * 2) % catalogued;
            SCOPED_TRACE(std::string(chain.chain) + " song " + std::to_string(i));
            const auto audio = excerpt(std::uint32_t(i + 1), chain.chain, 10.5);
            ASSERT_TRUE(audio);
            auto delegate = std::make_shared<RecordingDelegate>();
            RecognitionSession session(service, delegate);
            double wait = 0;
            // The limit is checked before each piece of 0.1 s. At 10.0 s fed one more piece still
            // goes in, so at most about 10.1 s are heard, and the excerpt of 10.5 s is long enough
            // for that.
            const double fed = feedUntilMatch(*service, session, *delegate, *audio, 10.05, &wait);
            const auto match = delegate->firstMatch();
            ASSERT_TRUE(match) << "no match after " << fed << " s";
            EXPECT_EQ(match->song.title, "Title " + std::to_string(i));
            // The song in a match comes without its fingerprint, although a song read from the
            // catalog has one.
            EXPECT_TRUE(match->song.fingerprint.empty());
            if (chain.checkOffset) {
                // The offset is predicted for the moment of the match: the search's own time comes on top.
                EXPECT_GE(match->matchOffset, excerptStart + fed - 0.3) << "BER " << match->bitErrorRate;
                EXPECT_LE(match->matchOffset, excerptStart + fed + wait + 0.3)
                    << "BER " << match->bitErrorRate << ", waited " << wait << " s";
            }
            for (const auto& e : delegate->events()) EXPECT_FALSE(e.error);
        }
    }
}

TEST_F(MatcherTableTest, UnknownSongsNeverMatchInFifteenSeconds) {
    auto service = std::make_shared<RecognitionService>(catalogPath());
    for (std::uint32_t seed : {firstUnknownSeed, firstUnknownSeed + 1}) {
        const auto audio = excerpt(seed, "mp3-128k-stereo", 15);
        ASSERT_TRUE(audio);
        auto delegate = std::make_shared<RecordingDelegate>();
        RecognitionSession session(service, delegate);
        feedUntilMatch(*service, session, *delegate, *audio, 15);
        EXPECT_FALSE(delegate->firstMatch()) << seed;
        const auto events = delegate->events();
        // Without this check the test would also pass if no search had ever run. One fewer than
        // the five listed times is enough.
        EXPECT_GE(events.size(), 4u);  // at 6, 8, 10, 12, 14 s
        for (const auto& e : events) EXPECT_FALSE(e.error) << *e.error;
    }
}

// Delegate calls come on the worker, never on the feeding thread or the main
// thread; close() mid-search is never followed by a delegate call.
class ClosingDelegate : public RecognitionSessionDelegate {
public:
    void didFindMatch(const RecognitionMatch&) override { note(); }
    void didNotFindMatch(const std::optional<std::string>&) override { note(); }
    void note() {
        // These members are atomic because the worker calls in here while the test thread sets the
        // flag and reads the counts.
        if (closed.load()) lateCalls.fetch_add(1);
        calls.fetch_add(1);
        if (std::this_thread::get_id() == feeder) wrongThread.fetch_add(1);
    }
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0}, lateCalls{0}, wrongThread{0};
    // A plain value is enough: it is set before the session exists and only read afterwards.
    std::thread::id feeder;
};

TEST_F(MatcherTableTest, CloseMidSearchIsNeverFollowedByADelegateCall) {
    auto service = std::make_shared<RecognitionService>(catalogPath());
    // A little over the 6 s at which the first search is due, so handing over the whole excerpt in
    // one call is enough to start one.
    const auto audio = excerpt(1, "mp3-128k-stereo", 6.2);
    ASSERT_TRUE(audio);
    const std::size_t frames = audio->samples.size() / std::size_t(audio->channels);
    int totalCalls = 0;
    for (int round = 0; round < 1000; ++round) {
        auto delegate = std::make_shared<ClosingDelegate>();
        delegate->feeder = std::this_thread::get_id();
        auto session = std::make_unique<RecognitionSession>(service, delegate);
        session->matchStreamingBuffer(audio->samples.data(), frames, audio->sampleRate, audio->channels);
        // Close at a point that moves through the search from round to round.
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(round * 7));
        session->close();
        // Set only after close() has returned, so a call that arrives while close() is still
        // running does not count as late.
        delegate->closed = true;
        session.reset();
        // Now and then the worker's queue is emptied before the counts are read, so a call left
        // behind by a closed session would show up in this round.
        if (round % 50 == 0) service->queue().sync([] {});
        totalCalls += delegate->calls.load();
        ASSERT_EQ(delegate->lateCalls.load(), 0) << round;
        ASSERT_EQ(delegate->wrongThread.load(), 0) << round;
    }
    service->queue().sync([] {});
    // Recorded in the test report and not asserted, because how many calls get in before the close
    // depends on timing.
    RecordProperty("callsBeforeClose", totalCalls);
}

}  // namespace
}  // namespace tavelo::test
