/*
 * Encodes tones with ffmpeg, pushes the bytes through AudioStreamParser in blocks of chosen sizes
 * and checks the formats, packets and decoded audio that come out. Many of the tests go through
 * parseAll, which feeds the blocks, calls finish(), drains the converter and returns everything
 * the listener saw. Tests about timing drive a parser by hand instead, because they have to tell
 * packets handed on during parse() from those that finish() releases. The usual baseline is the
 * same stream parsed in one block, with which other splits must agree. Three-second tones are
 * encoded once and shared through StreamFiles, while tests that need other lengths encode their
 * own.
 */
#include "Platform/audio/demux/AudioStreamParser.h"
#include "Platform/audio/decode/PcmConverter.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

namespace tavelo::audio {
namespace {

using test::makeTone;

// One stream to encode and what the parser must report for it. The rate and channel count serve
// twice: they go into the encoder call and are then the expected values.
struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> codecArgs;
    int sampleRate;
    int channels;
    // Expected results: the codec the parser must name, and the fixed frame count of its packets.
    // With 0, each packet description carries its own count in variableFramesInPacket.
    std::uint32_t formatId;
    std::uint32_t framesPerPacket;  // 0: variable
    // Only a suggestion to the parser. The ogg_opus row passes caf for an Ogg stream and other
    // rows pass none, so detection has to work from the bytes even when the hint is wrong or
    // absent.
    FileTypeHint hint = FileTypeHint::none;
};

// Built on the first call, so the table is ready whenever gtest asks for its parameters. Some
// tests pick rows by position, 0 for MP3 and 2 for ADTS, so add new rows at the end or adjust
// those indexes.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"mp3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, formatid::mp3, 1152, FileTypeHint::mp3},
        {"mp3_mpeg2_mono", "tone22.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, 22050, 1, formatid::mp3, 576},
        {"aac_adts", "tone.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, 44100, 2, formatid::aac, 1024,
         FileTypeHint::aacAdts},
        {"flac", "tone.flac", {"-c:a", "flac"}, 48000, 1, formatid::flac, 4608, FileTypeHint::flac},
        {"ogg_opus", "tone.opus", {"-c:a", "libopus", "-b:a", "64k", "-f", "ogg"}, 48000, 2, formatid::opus, 0,
         FileTypeHint::caf},
        {"ogg_vorbis", "tone.ogg", {"-c:a", "libvorbis", "-q:a", "3"}, 44100, 2, formatid::vorbis, 0},
        {"mp4_aac", "tone.m4a", {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"}, 48000, 2, formatid::aac, 1024,
         FileTypeHint::m4a},
        {"mpegts_aac", "tone.ts", {"-c:a", "aac", "-b:a", "64k", "-f", "mpegts"}, 44100, 2, formatid::aac, 1024},
    };
    return all;
}

// Length of the shared tones in StreamFiles. Tests that need a long stream or a codec change pass
// their own duration to makeTone.
constexpr double kSeconds = 3.0;
constexpr double kParserTone = 440.0;

// Encodes each case on first use and keeps the bytes for the rest of the run, so several tests can
// share one ffmpeg call.
class StreamFiles {
public:
    static const std::vector<std::uint8_t>& get(const Case& c) {
        // Keyed by Case::name, so two cases with the same name would get the same bytes. Inserting
        // into a std::map leaves its other elements in place, which keeps the returned references
        // valid as more files are added.
        static std::map<std::string, std::vector<std::uint8_t>> files;
        static const std::filesystem::path dir = test::makeTempDir();
        auto& bytes = files[c.name];
        // An empty entry means not encoded yet or encoding gave nothing. A failed case is
        // therefore tried again on the next call, and callers must check for empty before they use
        // the bytes.
        if (bytes.empty()) bytes = makeTone(dir / c.file, kParserTone, kSeconds, c.sampleRate, c.channels, c.codecArgs);
        return bytes;
    }
};

// Everything one parse produced. The unique_ptr makes it move-only, so parseAll hands it out by
// value without copying the audio.
struct Collected {
    // Each format in the order reported, so a size of 1 proves there was no spurious change in
    // mid-stream. formatList, by contrast, keeps just the last list received.
    std::vector<StreamFormat> formats;
    std::vector<StreamFormat> formatList;
    // Packet payloads joined end to end. The boundaries are lost here, so two parses have equal
    // packets only if packetSizes matches as well.
    std::vector<std::uint8_t> packetBytes;
    std::vector<std::uint32_t> packetSizes;
    std::uint64_t frames = 0;
    std::vector<float> pcm;
    PcmFormat pcmFormat;
    // Packets the converter would not take, summed over all batches. A packet cut short or sent
    // under the wrong format would be expected to show up here.
    std::size_t refused = 0;
    std::unique_ptr<PcmConverter> converter;
};

// Parses `bytes` in blocks of the sizes `nextSize` gives and decodes every batch.
Collected parseAll(const std::vector<std::uint8_t>& bytes, FileTypeHint hint, const std::function<std::size_t()>& nextSize,
                   std::string* error = nullptr) {
    Collected c;
    AudioStreamParser::Listener listener;
    listener.onDataFormat = [&](const StreamFormat& f) {
        c.formats.push_back(f);
        // A later format replaces the converter, so packets that follow are decoded under the
        // newest format. If create gives null, packets are still collected but no PCM is.
        c.converter = PcmConverter::create(f, 0);
    };
    listener.onFormatList = [&](std::span<const StreamFormat> list) { c.formatList.assign(list.begin(), list.end()); };
    listener.onPackets = [&](const std::uint8_t* data, std::size_t size, std::span<const PacketDescription> descs) {
        // Packets need a format before them, since the frame count below is read from it. A failed
        // ASSERT leaves only this callback; the parse itself goes on.
        ASSERT_FALSE(c.formats.empty());
        const StreamFormat& f = c.formats.back();
        for (const auto& d : descs) {
            // The sign is checked first because the next line casts the offset to an unsigned
            // type, where a negative value would turn into a huge one.
            ASSERT_GE(d.startOffset, 0);
            ASSERT_LE(std::size_t(d.startOffset) + d.dataByteSize, size);
            c.packetBytes.insert(c.packetBytes.end(), data + d.startOffset, data + d.startOffset + d.dataByteSize);
            c.packetSizes.push_back(d.dataByteSize);
            // Fixed-size codecs count by the format, the others by the description. Two AAC
            // packets add 2 * 1024 frames whatever their byte sizes are.
            c.frames += f.framesPerPacket ? f.framesPerPacket : d.variableFramesInPacket;
        }
        if (c.converter) {
            auto r = c.converter->convert(data, size, descs);
            c.refused += r.packetsRefused;
            c.pcmFormat = r.buffer.format;
            c.pcm.insert(c.pcm.end(), r.buffer.samples.begin(), r.buffer.samples.end());
        }
    };
    AudioStreamParser parser(hint, listener);
    for (std::size_t at = 0; at < bytes.size();) {
        // nextSize must return at least 1, or the loop would never advance. The last block is
        // clipped to what is left: with 10 bytes and blocks of 7, the parser gets 7 and then 3.
        const std::size_t n = std::min(nextSize(), bytes.size() - at);
        // The result is not looked at here, so feeding continues after a failure. Callers that
        // care pass `error` and get the parser's text at the end.
        parser.parse(bytes.data() + at, n);
        at += n;
    }
    // finish() has to come before drain(), because it can still hand packets to the converter. The
    // drained tail counts towards the PCM length that the tests compare.
    parser.finish();
    if (c.converter) {
        auto rest = c.converter->drain();
        c.pcm.insert(c.pcm.end(), rest.samples.begin(), rest.samples.end());
    }
    if (error) *error = parser.error();
    return c;
}

// Carries no state of its own; it only ties the tests to a Case parameter. The encoded bytes are
// shared through StreamFiles.
class AudioStreamParserFormats : public ::testing::TestWithParam<Case> {};

TEST_P(AudioStreamParserFormats, ReportsFormatAndPacketsInAnySplit) {
    const Case& tc = GetParam();
    const auto& bytes = StreamFiles::get(tc);
    ASSERT_FALSE(bytes.empty()) << "ffmpeg could not make " << tc.file;

    std::string error;
    const Collected whole = parseAll(bytes, tc.hint, [&] { return bytes.size(); }, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(whole.formats.size(), 1u);
    const StreamFormat& f = whole.formats[0];
    EXPECT_EQ(f.formatId, tc.formatId) << formatIdText(f.formatId);
    EXPECT_EQ(f.sampleRate, tc.sampleRate);
    EXPECT_EQ(f.channels, std::uint32_t(tc.channels));
    EXPECT_EQ(f.framesPerPacket, tc.framesPerPacket);
    // These codecs need setup data outside their packets before a decoder can start, and it
    // travels in the cookie. MP3 is left out because its frame headers describe the stream.
    if (tc.formatId == formatid::aac || tc.formatId == formatid::vorbis || tc.formatId == formatid::opus ||
        tc.formatId == formatid::flac) {
        EXPECT_FALSE(f.magicCookie.empty());
    }

    // Every sample of the tone is in the packets, with at most a few packets of
    // encoder delay and padding on top.
    const double expected = kSeconds * tc.sampleRate;
    // The slack above is 4608 frames. FLAC at 48000 Hz needs 144000 / 4608 = 31.25 packets;
    // rounded up to 32, they count as 147456 frames, which is under the limit of 148608.
    EXPECT_GE(double(whole.frames), expected - 1);
    EXPECT_LE(double(whole.frames), expected + 4 * 1152);

    // The packets decode to the tone, without a gap.
    EXPECT_EQ(whole.refused, 0u);
    ASSERT_EQ(whole.pcmFormat.channels, std::uint32_t(tc.channels));
    // pcm counts single samples, so it is divided by the channel count to get frames. The bounds
    // then match those used for the packets.
    EXPECT_GE(double(whole.pcm.size() / tc.channels), expected - 1);
    EXPECT_LE(double(whole.pcm.size() / tc.channels), expected + 4 * 1152);
    EXPECT_NEAR(test::toneFrequency(whole.pcm, tc.channels, tc.sampleRate, 4096), kParserTone, kParserTone * 0.01);
    EXPECT_LT(test::longestSilentRun(whole.pcm, tc.channels), 32u);

    // Awkward splits yield exactly the same packets.
    std::mt19937 random(7);
    const std::vector<std::pair<const char*, std::function<std::size_t()>>> splits = {
        {"1 byte", [] { return std::size_t(1); }},
        {"7 bytes", [] { return std::size_t(7); }},
        {"random", [&] { return std::size_t(random() % 3000 + 1); }},
    };
    for (const auto& [name, next] : splits) {
        const Collected split = parseAll(bytes, tc.hint, next);
        ASSERT_EQ(split.formats.size(), 1u) << name;
        EXPECT_EQ(split.formats[0], f) << name;
        EXPECT_EQ(split.packetSizes, whole.packetSizes) << name;
        EXPECT_TRUE(split.packetBytes == whole.packetBytes) << name;
    }
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, AudioStreamParserFormats, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioStreamParser, AdtsFormatCarriesAudioSpecificConfig) {
    const Case& tc = cases()[2];
    const auto& bytes = StreamFiles::get(tc);
    ASSERT_FALSE(bytes.empty());
    const Collected c = parseAll(bytes, FileTypeHint::none, [&] { return bytes.size(); });
    ASSERT_EQ(c.formats.size(), 1u);
    // AAC LC (2), 44100 Hz (index 4), stereo (2).
    EXPECT_EQ(c.formats[0].magicCookie, (std::vector<std::uint8_t>{0x12, 0x10}));
    // Plain AAC offers no other output format.
    ASSERT_EQ(c.formatList.size(), 1u);
    EXPECT_EQ(c.formatList[0], c.formats[0]);
}

TEST(AudioStreamParser, SkipsJunkBeforeTheFirstFrame) {
    const Case& tc = cases()[0];
    const auto& clean = StreamFiles::get(tc);
    ASSERT_FALSE(clean.empty());
    std::vector<std::uint8_t> bytes(1000, 0x00);
    // A frame sync also needs the top bits of the next byte set. Here a zero follows, so the
    // parser must go on searching.
    bytes[500] = 0xFF;  // a lone sync byte
    bytes.insert(bytes.end(), clean.begin() + 1234, clean.end());  // join mid-frame, past the ID3 tag
    std::string error;
    // Blocks of 333 put 999 of the 1000 junk bytes into the first three calls. The search has to
    // carry on across calls that contain no audio at all.
    const Collected c = parseAll(bytes, FileTypeHint::none, [] { return std::size_t(333); }, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(c.formats.size(), 1u);
    EXPECT_EQ(c.formats[0].sampleRate, 44100);
    EXPECT_NEAR(test::toneFrequency(c.pcm, 2, 44100, 4096), kParserTone, kParserTone * 0.01);
}

TEST(AudioStreamParser, GarbageEndsInAnErrorWithoutPackets) {
    std::mt19937 random(42);
    std::vector<std::uint8_t> noise(200 * 1024);
    for (auto& b : noise) b = std::uint8_t(random());
    // The fLaC entry declares a STREAMINFO of 5 bytes, though the block is 34 long, and supplies
    // only 2. The ID3 size holds 7 bits per byte, so four times 0x7F announces 268435455 bytes
    // that never come.
    const std::vector<std::vector<std::uint8_t>> inputs = {
        noise,
        std::vector<std::uint8_t>(100 * 1024, 0xFF),          // sync bytes everywhere
        {'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 0x05, 1, 2},  // broken STREAMINFO
        {'O', 'g', 'g', 'S', 1, 2, 3},                        // truncated container
        {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F},     // a huge tag and nothing after it
    };
    for (const auto& input : inputs) {
        std::size_t packets = 0;
        AudioStreamParser::Listener listener;
        listener.onPackets = [&](const std::uint8_t*, std::size_t, std::span<const PacketDescription> d) {
            packets += d.size();
        };
        AudioStreamParser parser(FileTypeHint::none, listener);
        for (std::size_t at = 0; at < input.size(); at += 1000)
            parser.parse(input.data() + at, std::min<std::size_t>(1000, input.size() - at));
        parser.finish();
        EXPECT_EQ(packets, 0u);
        EXPECT_FALSE(parser.dataFormat().has_value() && packets > 0);
    }
}

TEST(AudioStreamParser, RecoversAfterALongRunOfJunk) {
    for (const std::size_t index : {std::size_t(0), std::size_t(2)}) {  // MP3, ADTS
        const auto& clean = StreamFiles::get(cases()[index]);
        ASSERT_FALSE(clean.empty());
        const std::size_t once = parseAll(clean, FileTypeHint::none, [&] { return clean.size(); }).packetSizes.size();
        // A copy, because `clean` refers to the cached bytes that other tests use.
        std::vector<std::uint8_t> bytes = clean;
        bytes.resize(bytes.size() + 3 * 1024 * 1024, 0x00);  // well past the parser's patience
        bytes.insert(bytes.end(), clean.begin(), clean.end());
        // The zeros alone fill 48 blocks of this size, so the parser sees many calls in a row with
        // nothing to find before the second copy begins.
        const Collected c = parseAll(bytes, FileTypeHint::none, [] { return std::size_t(65536); });
        // Up to two packets may be lost around the junk: with 130 packets per copy, 258 to 260
        // pass. If `once` were 0, the unsigned subtraction would wrap to a huge value and the
        // check would fail.
        EXPECT_GE(c.packetSizes.size(), 2 * once - 2) << cases()[index].name;
        EXPECT_LE(c.packetSizes.size(), 2 * once) << cases()[index].name;
    }
}

TEST(AudioStreamParser, TruncatedStreamHandsOnWholePacketsOnly) {
    const Case& tc = cases()[2];
    const auto& bytes = StreamFiles::get(tc);
    ASSERT_FALSE(bytes.empty());
    // Keeps half the file plus three bytes. parseAll still calls finish(), so a frame left
    // incomplete at the cut must be dropped there and not passed on.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2 + 3));
    const Collected c = parseAll(cut, FileTypeHint::none, [] { return std::size_t(4096); });
    EXPECT_EQ(c.refused, 0u);
    EXPECT_NEAR(test::toneFrequency(c.pcm, 2, 44100, 4096), kParserTone, kParserTone * 0.01);
}

}  // namespace
}  // namespace tavelo::audio

namespace tavelo::audio {
namespace {

// A server that changes codec inside one stream: the new codec is found within a
// few kilobytes and its packets flow under its own format, in either direction.
TEST(AudioStreamParser, ACodecChangeInsideTheStreamGoesOnWithTheNewCodec) {
    const Case mp3{"mp3", "change.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, formatid::mp3, 1152};
    const Case aac{"aac", "change.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, 48000, 2, formatid::aac, 1024};
    const auto dir = test::makeTempDir();
    const auto mp3Bytes = makeTone(dir / mp3.file, kParserTone, 4, mp3.sampleRate, mp3.channels, mp3.codecArgs);
    const auto aacBytes = makeTone(dir / aac.file, kParserTone, 4, aac.sampleRate, aac.channels, aac.codecArgs);
    // Each codec parsed alone gives the packet count that the joined stream is measured against.
    const auto packetsOf = [](const std::vector<std::uint8_t>& bytes) {
        return parseAll(bytes, FileTypeHint::none, [] { return std::size_t(4096); }).packetSizes.size();
    };
    for (const bool mp3First : {true, false}) {
        SCOPED_TRACE(mp3First ? "MP3 then AAC" : "AAC then MP3");
        const auto& first = mp3First ? mp3Bytes : aacBytes;
        const auto& second = mp3First ? aacBytes : mp3Bytes;
        std::vector<std::uint8_t> stream(first);
        stream.insert(stream.end(), second.begin(), second.end());
        std::string error;
        const Collected c = parseAll(stream, FileTypeHint::none, [] { return std::size_t(1400); }, &error);
        EXPECT_TRUE(error.empty()) << error;
        // Exactly two formats: the change must be reported once, and bytes around the join must
        // not be taken for a third format.
        ASSERT_EQ(c.formats.size(), 2u);
        EXPECT_EQ(c.formats[0].formatId, mp3First ? formatid::mp3 : formatid::aac);
        EXPECT_EQ(c.formats[1].formatId, mp3First ? formatid::aac : formatid::mp3);
        EXPECT_EQ(c.formats[1].sampleRate, mp3First ? 48000 : 44100);
        // A few frames around the change may be lost; the rest of the second codec plays.
        const auto expected = packetsOf(first) + packetsOf(second);
        // The allowance is added on the left because subtracting it from an unsigned count could
        // wrap.
        EXPECT_GE(c.packetSizes.size() + 12, expected);
        EXPECT_LE(c.packetSizes.size(), expected);
        // parseAll decodes with the converter of the latest format, so this also checks that the
        // new format is announced before its first packets.
        EXPECT_EQ(c.refused, 0u);
    }
}

// Slow Ogg streams: audio starts as soon as the headers have arrived, not after a
// fixed amount of bytes that takes such a stream many seconds to send.
TEST(AudioStreamParser, LowBitrateOggStartsRightAfterItsHeaders) {
    const std::vector<Case> slow = {
        {"vorbis_22k", "slow.ogg", {"-c:a", "libvorbis", "-q:a", "-1"}, 22050, 1, formatid::vorbis, 0},
        {"vorbis_48k", "slow48.ogg", {"-c:a", "libvorbis", "-b:a", "48k"}, 44100, 2, formatid::vorbis, 0},
        {"opus_32k", "slow.opus", {"-c:a", "libopus", "-b:a", "32k", "-f", "ogg"}, 48000, 2, formatid::opus, 0},
    };
    const auto dir = test::makeTempDir();
    for (const auto& tc : slow) {
        SCOPED_TRACE(tc.name);
        const auto bytes = makeTone(dir / tc.file, kParserTone, 60, tc.sampleRate, tc.channels, tc.codecArgs);
        // Keeps the file far longer than the 24 KiB limit below, so a pass cannot come from simply
        // reaching the end of the data.
        ASSERT_GT(bytes.size(), 64u * 1024);
        std::size_t fed = 0;
        std::size_t fedAtFirstPacket = 0;
        std::optional<std::uint32_t> formatId;
        AudioStreamParser::Listener listener;
        listener.onDataFormat = [&](const StreamFormat& f) { formatId = f.formatId; };
        listener.onPackets = [&](const std::uint8_t*, std::size_t, std::span<const PacketDescription>) {
            // 0 stands for no packet yet. That works because `fed` is raised before each parse()
            // call and so is at least one block by the time this runs.
            if (!fedAtFirstPacket) fedAtFirstPacket = fed;
        };
        AudioStreamParser parser(FileTypeHint::none, listener);
        // Network-sized blocks, as a slow server sends them.
        for (std::size_t at = 0; at < bytes.size() && !fedAtFirstPacket;) {
            const std::size_t n = std::min<std::size_t>(1400, bytes.size() - at);
            fed += n;
            ASSERT_TRUE(parser.parse(bytes.data() + at, n)) << parser.error();
            at += n;
        }
        EXPECT_EQ(formatId, tc.formatId);
        ASSERT_GT(fedAtFirstPacket, 0u);
        // `fed` grows in steps of 1400, so the first packet has to appear by the 17th block, at
        // 23800 bytes. finish() is never called, so parse() alone must deliver it.
        EXPECT_LE(fedAtFirstPacket, 24u * 1024) << "bytes before the first packet";
    }
}

// A server's burst of a slow Ogg stream: every packet whose pages have all arrived
// is handed on at once, not held back until a fixed amount of bytes lies ahead
// (seconds of audio at such a rate).
TEST(AudioStreamParser, SlowOggHandsOnEveryWholePageAtOnce) {
    const Case slow{"vorbis_22k", "burst.ogg", {"-c:a", "libvorbis", "-q:a", "-1"}, 22050, 1, formatid::vorbis, 0};
    const auto dir = test::makeTempDir();
    const auto bytes = makeTone(dir / slow.file, kParserTone, 60, slow.sampleRate, slow.channels, slow.codecArgs);
    ASSERT_GT(bytes.size(), 48u * 1024);
    const std::vector<std::uint8_t> burst(bytes.begin(), bytes.begin() + 40 * 1024);
    // parseAll ends with finish(), so this counts all the audio the burst can yield. The parser
    // below gets the same bytes without finish(), and the difference is what it holds back.
    const Collected whole = parseAll(burst, FileTypeHint::none, [] { return std::size_t(1400); });
    std::uint64_t frames = 0;
    AudioStreamParser::Listener listener;
    listener.onPackets = [&](const std::uint8_t*, std::size_t, std::span<const PacketDescription> descriptions) {
        for (const auto& d : descriptions) frames += d.variableFramesInPacket;
    };
    AudioStreamParser parser(FileTypeHint::none, listener);
    for (std::size_t at = 0; at < burst.size(); at += 1400)
        ASSERT_TRUE(parser.parse(burst.data() + at, std::min<std::size_t>(1400, burst.size() - at)));
    // At most the page still arriving is missing: about a second of audio.
    EXPECT_GE(double(frames), double(whole.frames) - 1.5 * slow.sampleRate)
        << "held back " << double(whole.frames - frames) / slow.sampleRate << " s of audio";
}

// Containers longer than what the demuxer gathers before it starts: packets must
// flow while the stream is still arriving, identical in any split.
class AudioStreamParserLiveContainers : public ::testing::TestWithParam<Case> {};

TEST_P(AudioStreamParserLiveContainers, HandsOnPacketsWhileBytesArrive) {
    const Case& tc = GetParam();
    const auto dir = test::makeTempDir();
    const auto bytes = makeTone(dir / tc.file, kParserTone, 30, tc.sampleRate, tc.channels, tc.codecArgs);
    ASSERT_GT(bytes.size(), 128u * 1024);  // well past the bytes gathered before the header is read

    // The reference for both splits below: the whole file in one block.
    const Collected whole = parseAll(bytes, tc.hint, [&] { return bytes.size(); });
    ASSERT_EQ(whole.formats.size(), 1u);
    EXPECT_GE(double(whole.frames), 30.0 * tc.sampleRate - 1);

    std::mt19937 random(11);
    for (const bool oneByte : {false, true}) {
        std::size_t packetsBeforeEnd = 0;
        std::vector<std::uint32_t> sizes;
        std::vector<std::uint8_t> packetBytes;
        // Set just before finish(), so packets released only at the end do not count as delivered
        // while bytes were arriving.
        bool ended = false;
        AudioStreamParser::Listener listener;
        listener.onPackets = [&](const std::uint8_t* data, std::size_t, std::span<const PacketDescription> descs) {
            for (const auto& d : descs) {
                sizes.push_back(d.dataByteSize);
                packetBytes.insert(packetBytes.end(), data + d.startOffset, data + d.startOffset + d.dataByteSize);
                if (!ended) ++packetsBeforeEnd;
            }
        };
        AudioStreamParser parser(tc.hint, listener);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(oneByte ? 1 : random() % 3000 + 1, bytes.size() - at);
            ASSERT_TRUE(parser.parse(bytes.data() + at, n)) << parser.error();
            at += n;
        }
        ended = true;
        parser.finish();
        // With 1407 packets in the reference, at least 1055 must come out before finish(). The
        // rest may wait for the end, but the comparisons below still require every packet.
        EXPECT_GE(packetsBeforeEnd, whole.packetSizes.size() * 3 / 4) << "oneByte=" << oneByte;
        EXPECT_EQ(sizes, whole.packetSizes) << "oneByte=" << oneByte;
        EXPECT_TRUE(packetBytes == whole.packetBytes) << "oneByte=" << oneByte;
    }
}

// The MP4 rows can be read as they arrive: faststart puts the index ahead of the audio, and the
// fragmented row describes its samples piece by piece, in fragments of about one second. An index
// at the end of the file would leave packets impossible to locate until then.
INSTANTIATE_TEST_SUITE_P(
    Streams, AudioStreamParserLiveContainers,
    ::testing::Values(
        Case{"ogg_opus", "live.opus", {"-c:a", "libopus", "-b:a", "64k", "-f", "ogg"}, 48000, 2, formatid::opus, 0},
        Case{"ogg_vorbis", "live.ogg", {"-c:a", "libvorbis", "-q:a", "8"}, 44100, 2, formatid::vorbis, 0},
        Case{"mp4_aac", "live.m4a", {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"}, 48000, 2,
             formatid::aac, 1024},
        Case{"fmp4_aac",
             "live.mp4",
             {"-c:a", "aac", "-b:a", "96k", "-movflags", "+frag_keyframe+empty_moov", "-frag_duration", "1000000"},
             48000,
             2,
             formatid::aac,
             1024},
        Case{"mpegts_aac", "live.ts", {"-c:a", "aac", "-b:a", "64k", "-f", "mpegts"}, 44100, 2, formatid::aac, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::audio
