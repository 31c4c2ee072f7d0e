/*
 * Feeds compressed packets, as the stream parser cuts them, to the recognition decoder and checks
 * the mono float PCM that comes out. Files are first parsed into owned batches of bytes and packet
 * descriptions, which are then replayed through the decoder together with the format the parser
 * reported. The tests cover pitch and rate per codec, input that must be ignored, a rate change
 * between calls, and the level of the stereo down-mix. Batches are decoded in stream order, since
 * a decoder carries state from one packet to the next.
 */
#include "Tavelo/engine/output/ShazamPCMDecoder.h"

#include "Platform/audio/demux/AudioStreamParser.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/SongSynth.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fstream>
#include <iterator>

namespace tavelo {
namespace {

// Holds copies, so the packets can be replayed after the parser is gone. There is one format for
// all batches: if the parser reported several, the last would win, so the inputs must keep one
// format throughout.
struct Parsed {
    audio::StreamFormat format;
    std::vector<std::pair<std::vector<std::uint8_t>, std::vector<audio::PacketDescription>>> batches;
};

// Runs a whole file through the parser and collects what its callbacks deliver. The callbacks
// write into the local result, which is complete only after finish().
Parsed parseBytes(const std::vector<std::uint8_t>& bytes, audio::FileTypeHint hint) {
    Parsed parsed;
    audio::AudioStreamParser parser(hint, {[&](const audio::StreamFormat& f) { parsed.format = f; }, nullptr,
                                           [&](const std::uint8_t* b, std::size_t n, auto descs) {
                                               parsed.batches.push_back({{b, b + n}, {descs.begin(), descs.end()}});
                                           }});
    // Pieces of 4096 bytes imitate network reads: frames straddle the cuts and the parser has to
    // join them. The last piece is shortened to what is left, for example 1808 bytes of a
    // 10000-byte file.
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        parser.parse(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
    }
    parser.finish();
    return parsed;
}

Parsed parseFile(const std::string& name, audio::FileTypeHint hint) {
    const auto bytes = test::testDataBytes("recognition/" + name);
    return parseBytes({bytes.begin(), bytes.end()}, hint);
}

struct Case {
    const char* file;
    audio::FileTypeHint hint;
    double rate;
};

class ShazamPCMDecoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(ShazamPCMDecoderTest, DecodesPlayedPacketsToMonoFloatAtTheStreamRate) {
    const auto parsed = parseFile(GetParam().file, GetParam().hint);
    ASSERT_FALSE(parsed.batches.empty());
    ShazamPCMDecoder decoder;
    std::vector<float> pcm;
    int calls = 0;
    for (const auto& [bytes, descs] : parsed.batches) {
        // The init-capture of descs gives the lambda an ordinary reference, which also works on
        // compilers that do not let a lambda capture a structured binding.
        decoder.decode(parsed.format, bytes.data(), std::uint32_t(bytes.size()), std::uint32_t(descs.size()),
                       descs.data(), [&, &descs = descs](const audio::PcmBuffer& buffer) {
                           ++calls;
                           EXPECT_EQ(1u, buffer.format.channels);
                           EXPECT_EQ(GetParam().rate, buffer.format.sampleRate);
                           // A batch can't yield more frames than its packets hold: MP3 at 44100
                           // Hz has 1152 per packet and AAC usually 1024, which is also the floor
                           // if the format states no packet size.
                           EXPECT_LE(buffer.frameLength(),
                                     descs.size() * std::max<std::uint32_t>(parsed.format.framesPerPacket, 1024));
                           pcm.insert(pcm.end(), buffer.samples.begin(), buffer.samples.end());
                       });
    }
    EXPECT_GT(calls, 0);
    // About a second of the 1 kHz source tone (decoder delay holds a little back).
    EXPECT_GT(pcm.size(), std::size_t(GetParam().rate * 0.8));
    // The first and last quarter are dropped so that codec delay and edges don't disturb the
    // measurement. The 10 Hz tolerance is tight enough to catch a wrong rate: 44100 Hz audio taken
    // as 48000 Hz would measure about 1088 Hz.
    const std::vector<float> middle(pcm.begin() + pcm.size() / 4, pcm.end() - pcm.size() / 4);
    EXPECT_NEAR(1000.0, test::toneFrequency(middle, 1, GetParam().rate), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShazamPCMDecoderTest,
                         ::testing::Values(Case{"tone1k.mp3", audio::FileTypeHint::mp3, 44100},
                                           Case{"tone1k.aac", audio::FileTypeHint::aacAdts, 48000}));

TEST(ShazamPCMDecoder, IgnoresBatchesWithoutFormatRateBytesOrPackets) {
    const auto parsed = parseFile("tone1k.mp3", audio::FileTypeHint::mp3);
    ASSERT_FALSE(parsed.batches.empty());
    const auto& [bytes, descs] = parsed.batches.front();
    ShazamPCMDecoder decoder;
    int calls = 0;
    auto count = [&](const audio::PcmBuffer&) { ++calls; };
    // Each rejected call below spoils one argument and keeps the rest valid, so a callback points
    // to the check that failed.
    auto noId = parsed.format;
    noId.formatId = 0;
    auto noRate = parsed.format;
    noRate.sampleRate = 0;
    const auto n = std::uint32_t(bytes.size()), p = std::uint32_t(descs.size());
    decoder.decode(noId, bytes.data(), n, p, descs.data(), count);
    decoder.decode(noRate, bytes.data(), n, p, descs.data(), count);
    decoder.decode(parsed.format, bytes.data(), 0, p, descs.data(), count);
    decoder.decode(parsed.format, bytes.data(), n, 0, descs.data(), count);
    EXPECT_EQ(0, calls);
    // An unknown codec stays silent rather than failing.
    auto unknown = parsed.format;
    unknown.formatId = audio::fourCC("zzzz");
    decoder.decode(unknown, bytes.data(), n, p, descs.data(), count);
    EXPECT_EQ(0, calls);
    // A rate change alone makes a new converter: the same packets decode again,
    // now reported at the new rate.
    std::vector<double> rates;
    auto record = [&](const audio::PcmBuffer& buffer) { rates.push_back(buffer.format.sampleRate); };
    // The same batch is sent three times because a decoder may hold back output at first, and one
    // short batch need not produce a buffer.
    for (int i = 0; i < 3; ++i) decoder.decode(parsed.format, bytes.data(), n, p, descs.data(), record);
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(std::count(rates.begin(), rates.end(), 48000.0), 0);
    rates.clear();
    auto faster = parsed.format;
    // The bytes are still 44100 Hz audio and only the declared rate differs. A converter kept from
    // the calls above would go on reporting 44100.
    faster.sampleRate = 48000;
    for (int i = 0; i < 3; ++i) decoder.decode(faster, bytes.data(), n, p, descs.data(), record);
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(std::count(rates.begin(), rates.end(), 48000.0), static_cast<long>(rates.size()));
}

// A loud stereo master (limited near full scale, as loud pop is): the mono mix
// is the channels' mean, so nothing clips that did not clip in the channels;
// FFmpeg's 0.7071 down-mix would clip a large share of it.
TEST(ShazamPCMDecoder, MixesLoudStereoToTheHalfSumWithoutClipping) {
    test::SynthSong song = test::synthesizeSong(7, {.seconds = 8});
    // Compares by magnitude so that a negative peak counts too. Widening to int keeps the absolute
    // value of -32768 representable.
    const auto peak = std::max_element(song.samples.begin(), song.samples.end(), [](auto a, auto b) {
        return std::abs(int(a)) < std::abs(int(b));
    });
    // Three times the gain that would bring the peak to 32000, so whatever exceeds a third of the
    // peak is flattened by the clamp. With a peak of 16000 the gain is 6, and a sample of 8000
    // becomes 48000 and is cut to 32000. The max() avoids a division by zero for a silent song.
    const double gain = 3.0 * 32000.0 / std::max(1, std::abs(int(*peak)));
    for (auto& sample : song.samples) sample = std::int16_t(std::clamp(double(sample) * gain, -32000.0, 32000.0));
    const auto dir = std::filesystem::path(std::getenv("HOME")) / "loud-master";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(test::writeWav((dir / "loud.wav").string(), song));
    ASSERT_TRUE(test::ffmpegEncode((dir / "loud.wav").string(), (dir / "loud.mp3").string(),
                                   {"-c:a", "libmp3lame", "-b:a", "128k"}));
    std::ifstream in(dir / "loud.mp3", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto parsed = parseBytes(bytes, audio::FileTypeHint::mp3);
    ASSERT_FALSE(parsed.batches.empty());
    ASSERT_EQ(parsed.format.channels, 2u);

    ShazamPCMDecoder decoder;
    // A second converter keeps both channels as the reference. It gets the same packets in the
    // same order as the decoder, so both have the same delay and frame i of one matches frame i of
    // the other.
    auto stereo = audio::PcmConverter::create(parsed.format, 2);
    ASSERT_TRUE(stereo);
    std::vector<float> mono, pairs;
    for (const auto& [b, descs] : parsed.batches) {
        decoder.decode(parsed.format, b.data(), std::uint32_t(b.size()), std::uint32_t(descs.size()), descs.data(),
                       [&](const audio::PcmBuffer& buffer) {
                           // Inside a lambda this leaves only the lambda, so the test itself goes
                           // on to the size checks below.
                           ASSERT_EQ(buffer.format.channels, 1u);
                           mono.insert(mono.end(), buffer.samples.begin(), buffer.samples.end());
                       });
        const auto result = stereo->convert(b.data(), b.size(), descs);
        pairs.insert(pairs.end(), result.buffer.samples.begin(), result.buffer.samples.end());
    }
    ASSERT_GT(mono.size(), std::size_t(44100 * 6));
    // Guards the loop below, which reads two stereo samples for each mono one.
    ASSERT_EQ(mono.size() * 2, pairs.size());
    std::size_t beyond = 0, ffmpegWouldClip = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const float l = pairs[2 * i], r = pairs[2 * i + 1];
        // With both channels at 0.97 the mean is 0.97, while 0.7071 times their sum is about 1.37
        // and would clip.
        ASSERT_NEAR(mono[i], 0.5f * (l + r), 1e-6f) << i;
        if (std::abs(mono[i]) > std::max(std::abs(l), std::abs(r)) + 1e-6f) ++beyond;
        if (std::abs(0.70710678f * (l + r)) > 1.0f) ++ffmpegWouldClip;
    }
    EXPECT_EQ(beyond, 0u);
    // Checks the fixture, not the decoder: more than one frame in twenty must clip under the other
    // mix, or the zero above would prove little.
    EXPECT_GT(ffmpegWouldClip, mono.size() / 20) << "the fixture is not loud enough to show the fault";
}

}  // namespace
}  // namespace tavelo
