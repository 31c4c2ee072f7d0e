/*
 * Decodes ffmpeg tones with PcmConverter and measures the resulting samples. The parameterized
 * test feeds packets in batches, drains the converter and checks length, pitch and gaps of
 * everything joined together. A separate test feeds junk bytes and an unsupported format, which
 * must be reported without frames or a converter.
 */
#include "Platform/audio/decode/PcmConverter.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

namespace tavelo::audio {
namespace {

struct ConverterCase {
    // Becomes part of the test name, so it may hold letters, digits and underscores only and must
    // be unique.
    const char* name;
    const char* file;
    std::vector<std::string> codecArgs;
    int sampleRate;
    int channels;
    // 0 keeps the channel count of the source.
    std::uint32_t outputChannels;
};

class PcmConverterCases : public ::testing::TestWithParam<ConverterCase> {};

TEST_P(PcmConverterCases, DecodesBatchesToFloatAtTheSourceRate) {
    const auto& tc = GetParam();
    const auto dir = test::makeTempDir();
    const auto s = test::parseStream(test::makeTone(dir / tc.file, 660, 2, tc.sampleRate, tc.channels, tc.codecArgs));
    ASSERT_FALSE(s.packets.empty());
    std::string error;
    auto converter = PcmConverter::create(s.format, tc.outputChannels, &error);
    ASSERT_TRUE(converter) << error;
    const std::uint32_t channels = tc.outputChannels ? tc.outputChannels : std::uint32_t(tc.channels);
    EXPECT_EQ(converter->outputFormat(), (PcmFormat{double(tc.sampleRate), channels}));

    // Batches of 10 packets, as the packet path hands them on.
    std::vector<float> all;
    for (std::size_t first = 0; first < s.packets.size(); first += 10) {
        std::vector<std::uint8_t> bytes;
        std::vector<PacketDescription> descs;
        for (std::size_t i = first; i < std::min(first + 10, s.packets.size()); ++i) {
            // The offset is the size of the batch before this packet is appended, so the
            // description must be added first. Packets of 200 and 180 bytes get the offsets 0 and
            // 200.
            descs.push_back({std::int64_t(bytes.size()), 0, std::uint32_t(s.packets[i].size())});
            bytes.insert(bytes.end(), s.packets[i].begin(), s.packets[i].end());
        }
        auto result = converter->convert(bytes.data(), bytes.size(), descs);
        EXPECT_EQ(result.packetsRefused, 0u);
        EXPECT_EQ(result.buffer.format, converter->outputFormat());
        all.insert(all.end(), result.buffer.samples.begin(), result.buffer.samples.end());
    }
    // Frames still held back after the last batch come out here; without them the length check
    // could fall short.
    const auto rest = converter->drain();
    all.insert(all.end(), rest.samples.begin(), rest.samples.end());
    // Encoder delay and padding may add frames, so only a lower bound is checked, with one frame
    // of slack: 88199 at 44100 Hz.
    EXPECT_GE(double(all.size() / channels), 2.0 * tc.sampleRate - 1);
    const auto tone = test::trimToLoud(all, int(channels));  // without encoder delay and padding
    // Allows one percent, and leaves out 1024 frames at each end where the codec starts and stops.
    EXPECT_NEAR(test::toneFrequency(tone, int(channels), tc.sampleRate, 1024), 660, 6.6);
    // A sine stays under the threshold for just a few frames around a zero crossing. 32 frames, 1
    // ms at 32000 Hz, would be a dropout.
    EXPECT_LT(test::longestSilentRun(tone, int(channels)), 32u);
}

// Covers a downmix, an upmix and an unchanged channel count, each with its own codec and sample
// rate.
INSTANTIATE_TEST_SUITE_P(
    Formats, PcmConverterCases,
    ::testing::Values(
        ConverterCase{"aac_stereo_to_mono", "c.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, 44100, 2, 1},
        ConverterCase{"mp3_mono_to_stereo", "c.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, 32000, 1, 2},
        ConverterCase{"flac_as_source", "c.flac", {"-c:a", "flac"}, 48000, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcmConverter, BadInputGivesNoFramesAndNoCrash) {
    StreamFormat f;
    f.formatId = formatid::aac;
    f.sampleRate = 44100;
    f.channels = 2;
    f.magicCookie = {0x12, 0x10};
    auto converter = PcmConverter::create(f, 1);
    ASSERT_TRUE(converter);
    std::vector<std::uint8_t> junk(3000, 0xA5);
    // The third packet would end at 3500, past the 3000 bytes given.
    const std::vector<PacketDescription> descs = {{0, 0, 1000}, {1000, 0, 1000}, {2500, 0, 1000}};
    const auto result = converter->convert(junk.data(), junk.size(), descs);
    EXPECT_EQ(result.packetsRefused, 3u);  // two undecodable, one past the end
    EXPECT_EQ(converter->convert(nullptr, 0, {}).buffer.frameLength(), 0u);

    // A format without a decoder here must give no converter and a filled error text.
    f.formatId = fourCC("lpcm");
    std::string error;
    EXPECT_FALSE(PcmConverter::create(f, 1, &error));
    EXPECT_NE(error, "");
}

}  // namespace
}  // namespace tavelo::audio
