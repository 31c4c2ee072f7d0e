/*
 * Tests the LZFSE encoder and decoder against stored reference streams, round trips and damaged
 * input. Generated text and random bytes drive the encoder through its block kinds. Plain-header
 * blocks are built by hand: buildV1 encodes literals and sequences into a V1Block, serialize()
 * lays out its bytes, and stream() joins blocks and adds the end marker. The same pieces make
 * broken streams, by changing header fields after encoding or by cutting and flipping bytes, and
 * each must fail with the expected error and no output.
 */
#include "Platform/compression/Fse.h"
#include "Platform/compression/Lzfse.h"

#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tavelo::compression {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

Bytes readFixture(const std::string& name) { return tavelo::test::testDataBytes("lzfse/" + name); }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads four bytes in the host's byte order, so it agrees with magic() on a little-endian machine.
// offset + 4 must lie within the stream. It also serves to read other 32-bit header words.
std::uint32_t magicAt(const Bytes& stream, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, stream.data() + offset, 4);
    return v;
}
// The first character lands in the lowest byte, as it is stored in the stream: "bvx$" gives
// 0x24787662. The array size of 5 admits only four characters and the closing null.
constexpr std::uint32_t magic(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Words drawn at random from a small vocabulary: compressible, not periodic.
Bytes text(std::size_t size, unsigned seed = 1) {
    static const char* const kWords[] = {"radio", "jazz",  "station", "stream", "berlin", "paris", "news",
                                         "talk",  "music", "ambient", "live",   "of",     "the",   "fm"};
    // The output of mt19937 is fixed by the C++ standard, so a seed gives the same text
    // everywhere. Taking remainders avoids the standard distributions, whose results may differ
    // between libraries.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const std::string_view word = kWords[rng() % std::size(kWords)];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(rng() % 16 == 0 ? '\n' : ' ');
    }
    // The loop ends at or past the size asked for; this cuts the last word to make the length
    // exact.
    out.resize(size);
    return out;
}

Bytes randomBytes(std::size_t size, unsigned seed = 2) {
    std::mt19937 rng(seed);
    Bytes out(size);
    // Keeps the low eight bits of each draw. A longer result with the same seed begins with the
    // shorter one.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// ---- reference vectors ----------------------------------------------------

class LzfseFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(LzfseFixture, DecodesByteExact) {
    const std::string name = GetParam();
    const Bytes original = readFixture(name + ".bin");
    // The cap equals the exact size, so a decoder that needed room beyond its output would fail
    // here.
    const LzfseResult result = lzfseDecode(readFixture(name + ".lzfse"), original.size());
    ASSERT_TRUE(result.ok()) << describe(*result.error);
    EXPECT_TRUE(result.bytes == original);
}

// The new stream may differ from the stored one byte for byte; what counts is that decoding gives
// the original back.
TEST_P(LzfseFixture, ReencodesToAStreamThatRoundTrips) {
    const Bytes original = readFixture(std::string(GetParam()) + ".bin");
    const LzfseResult encoded = lzfseEncode(original);
    ASSERT_TRUE(encoded.ok());
    const LzfseResult decoded = lzfseDecode(encoded.bytes, original.size());
    ASSERT_TRUE(decoded.ok()) << describe(*decoded.error);
    EXPECT_TRUE(decoded.bytes == original);
}

INSTANTIATE_TEST_SUITE_P(Vectors, LzfseFixture,
                         ::testing::Values("tiny", "short-text", "text-3k", "text-64k", "text-1m", "stations-json",
                                           "random-20k", "zeros-300k", "mixed"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest allows no hyphens in test names.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Lzfse, EmptyStreamIsTheEndMarkerAlone) {
    const LzfseResult encoded = lzfseEncode({});
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(encoded.bytes, bytesOf("bvx$"));
    // A cap of 0 must not be an error when there is nothing to write.
    const LzfseResult decoded = lzfseDecode(encoded.bytes, 0);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded.bytes.empty());
}

// ---- encoder ----------------------------------------------------------------

TEST(Lzfse, RoundTripsAroundBlockAndFormatBoundaries) {
    // 4095 to 4097 lie around the size where text moves from LZVN to LZFSE, and 39999 to 40001
    // around the 40 000 bytes that a raw block holds at most. The smallest sizes leave hardly any
    // room for a match.
    const std::size_t sizes[] = {1,     3,     4,     8,      100,    4095,   4096,   4097,
                                 39999, 40000, 40001, 65536,  262139, 262140, 262141, 1048589};
    for (const std::size_t size : sizes) {
        // Text exercises the compressed blocks and random bytes the raw ones, at the same sizes.
        for (const Bytes& input : {text(size, static_cast<unsigned>(size)), randomBytes(size)}) {
            const LzfseResult encoded = lzfseEncode(input);
            ASSERT_TRUE(encoded.ok());
            const LzfseResult decoded = lzfseDecode(encoded.bytes, size);
            ASSERT_TRUE(decoded.ok()) << "size " << size << ": " << describe(*decoded.error);
            ASSERT_TRUE(decoded.bytes == input) << "size " << size;
        }
    }
}

TEST(Lzfse, RoundTripsLongRunsAndMixedContent) {
    // Runs longer than one match can carry, literal runs longer than one
    // sequence can carry, and blocks that fill up on matches.
    Bytes input(3'000'000, 'z');
    // 5000 random bytes inside the run of z offer next to no matches, which makes for a long
    // stretch of literals.
    const Bytes noise = randomBytes(5000, 7);
    std::copy(noise.begin(), noise.end(), input.begin() + 1'000'000);
    // Changes every ninth byte, leaving eight z between the marks. The marks count up modulo 256,
    // so the pattern repeats only after 256 * 9 = 2304 bytes and gives both short matches and far
    // ones.
    for (std::size_t i = 2'000'000; i < 2'600'000; i += 9) input[i] = static_cast<std::uint8_t>(i / 9);
    const LzfseResult encoded = lzfseEncode(input);
    ASSERT_TRUE(encoded.ok());
    // Most of the input is one repeated byte, so anything near a tenth, 300 000 bytes, would mean
    // that long runs are not used.
    EXPECT_LT(encoded.bytes.size(), input.size() / 10);
    const LzfseResult decoded = lzfseDecode(encoded.bytes, input.size());
    ASSERT_TRUE(decoded.ok()) << describe(*decoded.error);
    EXPECT_TRUE(decoded.bytes == input);
}

TEST(Lzfse, EncoderPicksTheBlockKindBySizeAndGain) {
    struct Case {
        const char* name;
        Bytes input;
        std::uint32_t firstBlock;
    };
    const Case cases[] = {
        {"five bytes do not shrink", bytesOf("hello"), magic("bvx-")},
        {"short text uses LZVN", text(300), magic("bvxn")},
        {"text below 4 KiB uses LZVN", text(4095), magic("bvxn")},
        {"larger text uses LZFSE", text(65536), magic("bvx2")},
        {"random data stays raw", randomBytes(20000), magic("bvx-")},
    };
    for (const Case& c : cases) {
        const LzfseResult encoded = lzfseEncode(c.input);
        ASSERT_TRUE(encoded.ok()) << c.name;
        // Only the first block is checked; larger inputs may go on with others.
        EXPECT_EQ(magicAt(encoded.bytes, 0), c.firstBlock) << c.name;
        EXPECT_EQ(magicAt(encoded.bytes, encoded.bytes.size() - 4), magic("bvx$")) << c.name;
        // The worst case is one raw block: 8 bytes of header and 4 of end marker. "hello" may
        // therefore take 17 bytes at most.
        EXPECT_LE(encoded.bytes.size(), c.input.size() + 12) << c.name;
    }
}

TEST(Lzfse, CompressesTextToAtMostThirtyPercent) {
    const Bytes input = readFixture("text-1m.bin");
    const LzfseResult encoded = lzfseEncode(input);
    ASSERT_TRUE(encoded.ok());
    // Multiplying both sides keeps the comparison in whole numbers: 1000 bytes of input may give
    // 300 but not 301.
    EXPECT_LE(encoded.bytes.size() * 10, input.size() * 3) << encoded.bytes.size();
}

TEST(Lzfse, EncoderHonoursItsOutputCap) {
    const Bytes small = randomBytes(3000);
    // Random data is stored raw, so 3000 bytes need 3000 + 8 + 4 = 3012, and a cap one byte lower
    // must fail.
    EXPECT_EQ(lzfseEncode(small, 3011).error, LzfseError::outputLimit);
    EXPECT_TRUE(lzfseEncode(small, 3012).ok());
    // Large inputs too; incompressible data costs a raw block header per
    // block of at most 40 000 bytes.
    const Bytes large = randomBytes(2'000'000);
    const LzfseResult capped = lzfseEncode(large, 100'000);
    EXPECT_EQ(capped.error, LzfseError::outputLimit);
    // Blocks finished before the cap was reached must not be handed out.
    EXPECT_TRUE(capped.bytes.empty());
    // 2 000 000 / 40 000 makes 50 full blocks. Allowing 60 headers of 8 bytes leaves room for a
    // few shorter blocks, and the 4 are the end marker.
    EXPECT_TRUE(lzfseEncode(large, 2'000'000 + 8 * 60 + 4).ok());
}

// ---- a hand-built "bvx1" block -----------------------------------------------

struct Sequence {
    std::uint32_t l, m, d;  // d == 0 repeats the previous distance
};

// The plain-header LZFSE block: the header record, then the literal and the
// L/M/D bit streams. `tweak` may spoil the header before it is written.
struct V1Block {
    // rawBytes is the decoded size of the block and matches the number of sequences. Both payload
    // sizes are in bytes and must add up to payload.size().
    std::uint32_t rawBytes = 0, literals = 0, matches = 0, literalPayload = 0, lmdPayload = 0;
    // Signed, since the bit count left at the end of a stream may be negative.
    std::int32_t literalBits = 0, lmdBits = 0;
    std::array<std::uint16_t, 4> literalStates{};
    std::uint16_t lState = 0, mState = 0, dState = 0;
    std::array<std::uint16_t, 20> lFreq{}, mFreq{};
    std::array<std::uint16_t, 64> dFreq{};
    std::array<std::uint16_t, 256> literalFreq{};
    Bytes payload;

    Bytes serialize() const {
        // The fields end at 50 + 2 * (20 + 20 + 64 + 256) = 770; the last two bytes stay zero and
        // fill the header up to 772.
        Bytes out(772, 0);
        auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
        auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
        put32(0, magic("bvx1"));
        put32(4, rawBytes);
        // The total is derived from the two parts, so a test that changes one of them still writes
        // a matching sum.
        put32(8, literalPayload + lmdPayload);
        put32(12, literals);
        put32(16, matches);
        put32(20, literalPayload);
        put32(24, lmdPayload);
        put32(28, static_cast<std::uint32_t>(literalBits));
        for (int i = 0; i < 4; ++i) put16(32 + 2 * i, literalStates[i]);
        put32(40, static_cast<std::uint32_t>(lmdBits));
        put16(44, lState);
        put16(46, mState);
        put16(48, dState);
        // The order of the four tables is part of the format: L, M, D, then literals.
        std::size_t at = 50;
        for (auto f : lFreq) put16(at, f), at += 2;
        for (auto f : mFreq) put16(at, f), at += 2;
        for (auto f : dFreq) put16(at, f), at += 2;
        for (auto f : literalFreq) put16(at, f), at += 2;
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
};

// Works as an encoder without a match finder: the caller gives the literals and the sequences, and
// nothing checks that they fit together, which lets tests build impossible matches. Literals are
// coded four at a time, so the text is padded with zero bytes to a multiple of four. The padding
// is sent but no sequence uses it: 23 literals become 24.
V1Block buildV1(std::string literalText, const std::vector<Sequence>& seqs) {
    using namespace fse;
    V1Block b;
    while (literalText.size() % 4) literalText.push_back('\0');
    std::array<std::uint32_t, 256> litCounts{};
    std::array<std::uint32_t, 20> lCounts{}, mCounts{};
    std::array<std::uint32_t, 64> dCounts{};
    for (unsigned char c : literalText) ++litCounts[c];
    for (const auto& s : seqs) {
        ++lCounts[lSymbol(s.l)];
        ++mCounts[mSymbol(s.m)];
        ++dCounts[dSymbol(s.d)];
        // Counts what the sequences produce and not the literals sent, so the padding stays out of
        // the decoded size.
        b.rawBytes += s.l + s.m;
    }
    // Scales the counts to frequencies that sum to the number of states, a sum the decoder insists
    // on.
    normalize(kLiteralStates, kLiteralSymbols, litCounts.data(), b.literalFreq.data());
    normalize(kLStates, kLSymbols, lCounts.data(), b.lFreq.data());
    normalize(kMStates, kMSymbols, mCounts.data(), b.mFreq.data());
    normalize(kDStates, kDSymbols, dCounts.data(), b.dFreq.data());
    std::array<EncoderEntry, 256> litEnc{};
    std::array<EncoderEntry, 20> lEnc{}, mEnc{};
    std::array<EncoderEntry, 64> dEnc{};
    // The encoder tables come from the same frequencies that the header carries, so the decoder
    // can build tables that match.
    buildEncoder(kLiteralStates, kLiteralSymbols, b.literalFreq.data(), litEnc.data());
    buildEncoder(kLStates, kLSymbols, b.lFreq.data(), lEnc.data());
    buildEncoder(kMStates, kMSymbols, b.mFreq.data(), mEnc.data());
    buildEncoder(kDStates, kDSymbols, b.dFreq.data(), dEnc.data());

    // Larger than needed; it is cut to the bytes really used once both streams are written.
    Bytes buf(64 + literalText.size() * 2 + seqs.size() * 8, 0);
    // Eight zero bytes stand before the literal stream and count towards its payload size, which
    // is measured from the start of buf. The L/M/D stream below gets the same.
    BitWriter lit(buf.data() + 8);
    std::uint32_t st[4] = {};
    // An FSE stream is decoded in the reverse of the order it was written, so encoding starts with
    // the last literal. State k takes the literals whose index is k modulo 4: with 24 literals the
    // first round encodes 23, 22, 21 and 20.
    for (std::size_t i = literalText.size(); i > 0; i -= 4) {
        for (int k = 3; k >= 0; --k) lit.encode(st[k], litEnc[static_cast<unsigned char>(literalText[i - 4 + k])]);
        lit.flush();
    }
    b.literalBits = lit.finish();
    b.literalPayload = static_cast<std::uint32_t>(lit.position() - buf.data());
    BitWriter lmd(lit.position() + 8);
    std::uint32_t ls = 0, ms = 0, ds = 0;
    // Runs from the last sequence to the first, and within each writes D, M, L, so the decoder
    // meets L, M, D of the first sequence first. The extra bits go in before their symbol, because
    // the decoder needs the symbol to know how many to read.
    for (auto s = seqs.rbegin(); s != seqs.rend(); ++s) {
        const int dsym = dSymbol(s->d), msym = mSymbol(s->m), lsym = lSymbol(s->l);
        // A value is split into the base of its symbol and the remainder, which is sent as plain
        // bits.
        lmd.push(s->d - kDBase[dsym], kDBits[dsym]);
        lmd.encode(ds, dEnc[dsym]);
        lmd.push(s->m - kMBase[msym], kMBits[msym]);
        lmd.encode(ms, mEnc[msym]);
        lmd.push(s->l - kLBase[lsym], kLBits[lsym]);
        lmd.encode(ls, lEnc[lsym]);
        lmd.flush();
    }
    b.lmdBits = lmd.finish();
    b.lmdPayload = static_cast<std::uint32_t>(lmd.position() - lit.position());
    buf.resize(b.literalPayload + b.lmdPayload);
    b.payload = buf;
    b.literals = static_cast<std::uint32_t>(literalText.size());
    b.matches = static_cast<std::uint32_t>(seqs.size());
    // The states the encoder ends with are the ones the decoder starts from, so they travel in the
    // header.
    std::copy(std::begin(st), std::end(st), b.literalStates.begin());
    b.lState = static_cast<std::uint16_t>(ls);
    b.mState = static_cast<std::uint16_t>(ms);
    b.dState = static_cast<std::uint16_t>(ds);
    return b;
}

// Blocks are joined as they are, without a check, and the end marker is added once at the end.
Bytes stream(std::initializer_list<Bytes> blocks) {
    Bytes out;
    for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
    const Bytes end = bytesOf("bvx$");
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// "tavelo radio " then a match of 6 at distance 6 ("radio "), the literals
// "plays " with 3 bytes at the previous distance ("pla"), and a literal-only
// tail.
V1Block sampleV1() {
    // The literals add up to 13 + 6 + 4 = 23, the length of the text. With matches of 6 and 3 the
    // block decodes to 32 bytes. The last sequence copies nothing, so its distance has no effect.
    return buildV1("tavelo radio plays jazz", {{13, 6, 6}, {6, 3, 0}, {4, 0, 0}});
}
const std::string_view kSampleV1Text = "tavelo radio radio plays plajazz";

TEST(Lzfse, DecodesAPlainHeaderBlock) {
    const LzfseResult decoded = lzfseDecode(stream({sampleV1().serialize()}), 64);
    ASSERT_TRUE(decoded.ok()) << describe(*decoded.error);
    EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), kSampleV1Text);
}

TEST(Lzfse, MatchesReachBackIntoEarlierBlocks) {
    // A raw block, then a plain-header block whose first match copies from it.
    Bytes raw = bytesOf("bvx-....jazz! ");
    // The raw data "jazz! " has six bytes. Its size replaces the four dots that hold the place in
    // the header.
    const std::uint32_t rawSize = 6;
    std::memcpy(raw.data() + 4, &rawSize, 4);
    // The match starts at output position 6 + 2 = 8, so a distance of 8 reaches the very first
    // byte, in the raw block.
    const Bytes v1 = buildV1("ok", {{2, 6, 8}}).serialize();
    const LzfseResult decoded = lzfseDecode(stream({raw, v1}), 64);
    ASSERT_TRUE(decoded.ok()) << describe(*decoded.error);
    EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), "jazz! okjazz! ");
}

// ---- damaged input ----------------------------------------------------------

struct Damage {
    const char* name;
    std::function<Bytes()> make;
    LzfseError expected;
};

// Takes a copy, so the fixture stays whole. The size must not exceed the stream's, as resize would
// then append zeros.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}
// XOR changes just the bits set in mask, so it always alters the byte unless mask is 0. at()
// throws for a position outside the stream.
Bytes flip(Bytes b, std::size_t at, std::uint8_t mask = 0xFF) {
    b.at(at) ^= mask;
    return b;
}
// The change is made after encoding, so the header disagrees with a payload that is itself intact.
Bytes spoilV1(const std::function<void(V1Block&)>& change) {
    V1Block b = sampleV1();
    change(b);
    return stream({b.serialize()});
}

TEST(Lzfse, DamagedInputFailsWithAnError) {
    const Bytes v2 = readFixture("text-64k.lzfse");
    const Bytes lzvn = readFixture("short-text.lzfse");
    const Bytes raw = readFixture("tiny.lzfse");
    const Bytes v1 = stream({sampleV1().serialize()});
    const std::size_t v2Header = magicAt(v2, 24);  // low word of the third packed field

    // Most cases break one thing in a stream that otherwise decodes, so the error can be traced to
    // it. The limits are tight where they can be: a distance of 3 after two bytes of output, 16
    // literals where the sequences use 23. Missing bytes count as truncated, contradictory ones as
    // corrupt.
    const Damage cases[] = {
        {"empty input", [] { return Bytes{}; }, LzfseError::truncated},
        {"partial magic", [&] { return cut(v2, 3); }, LzfseError::truncated},
        {"v2 magic alone", [&] { return cut(v2, 4); }, LzfseError::truncated},
        {"v2 cut in the fixed header", [&] { return cut(v2, 20); }, LzfseError::truncated},
        {"v2 cut in the frequency tables", [&] { return cut(v2, v2Header - 1); }, LzfseError::truncated},
        {"v2 cut in the payload", [&] { return cut(v2, v2.size() / 2); }, LzfseError::truncated},
        {"v2 without end marker", [&] { return cut(v2, v2.size() - 4); }, LzfseError::truncated},
        {"lzvn cut in the payload", [&] { return cut(lzvn, 100); }, LzfseError::truncated},
        {"lzvn without end marker", [&] { return cut(lzvn, lzvn.size() - 1); }, LzfseError::truncated},
        {"raw cut in the data", [&] { return cut(raw, 10); }, LzfseError::truncated},
        {"v1 cut in the header", [&] { return cut(v1, 400); }, LzfseError::truncated},
        {"unknown block magic", [&] { return flip(v2, 3, 0x01); }, LzfseError::badMagic},
        {"text instead of a stream", [] { return bytesOf("hello world"); }, LzfseError::badMagic},
        {"v2 raw size one more", [&] { return flip(v2, 4, 0x01); }, LzfseError::corrupt},
        {"v2 header size wrong", [&] { return flip(v2, 24, 0x04); }, LzfseError::corrupt},
        {"v2 header size zero",
         [&] {
             // Clears the low word of the third packed field, which holds the header size, and the
             // two packed fields before it.
             Bytes b = v2;
             std::fill(b.begin() + 24, b.begin() + 28, 0);
             std::fill(b.begin() + 8, b.begin() + 24, 0);
             return b;
         },
         LzfseError::corrupt},
        {"v2 L state out of range", [&] { return flip(v2, 28, 0x80); }, LzfseError::corrupt},
        {"v2 frequency table damaged", [&] { return flip(v2, 40, 0x10); }, LzfseError::corrupt},
        {"lzvn raw size one more", [&] { return flip(lzvn, 4, 0x01); }, LzfseError::corrupt},
        {"lzvn undefined opcode", [&] { return flip(lzvn, 12, 0xE0 ^ 0x70); }, LzfseError::corrupt},
        {"lzvn payload size wrong", [&] { return flip(lzvn, 8, 0x01); }, LzfseError::corrupt},
        {"lzvn distance before the start",
         [] {
             // "ab", then a match of 3 at distance 5.
             Bytes b = bytesOf("bvxn____________");
             const std::uint8_t payload[] = {0xE2, 'a', 'b', 0x00, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0};
             // The raw size is right for two literals and a match of three, so the distance alone
             // is at fault: only two bytes exist when it reaches back five.
             const std::uint32_t rawSize = 5, payloadSize = sizeof payload;
             std::memcpy(b.data() + 4, &rawSize, 4);
             std::memcpy(b.data() + 8, &payloadSize, 4);
             // Keeps the 12 header bytes and drops the rest of the placeholder before the payload
             // is added.
             b.resize(12);
             b.insert(b.end(), std::begin(payload), std::end(payload));
             return stream({b});
         },
         LzfseError::corrupt},
        {"v1 literal frequencies sum short", [] { return spoilV1([](V1Block& b) { --b.literalFreq[' ']; }); },
         LzfseError::corrupt},
        {"v1 match frequencies sum long", [] { return spoilV1([](V1Block& b) { ++b.mFreq[0]; }); },
         LzfseError::corrupt},
        {"v1 distance frequencies all zero", [] { return spoilV1([](V1Block& b) { b.dFreq.fill(0); }); },
         LzfseError::corrupt},
        {"v1 state out of range", [] { return spoilV1([](V1Block& b) { b.dState = 256; }); },
         LzfseError::corrupt},
        {"v1 final bit count out of range", [] { return spoilV1([](V1Block& b) { b.lmdBits = -8; }); },
         LzfseError::corrupt},
        {"v1 more literals used than sent", [] { return spoilV1([](V1Block& b) { b.literals = 16; }); },
         LzfseError::corrupt},
        {"v1 distance before the start",
         [] { return stream({buildV1("ab", {{2, 4, 3}}).serialize()}); }, LzfseError::corrupt},
        {"v1 repeat distance with none before",
         [] { return stream({buildV1("ab", {{2, 4, 0}}).serialize()}); }, LzfseError::corrupt},
        {"v1 block larger than its sequences can make",
         [] { return spoilV1([](V1Block& b) { b.rawBytes = 0x7FFFFFFF; }); }, LzfseError::corrupt},
    };
    for (const Damage& c : cases) {
        // The cap of 1 MiB is above what the undamaged streams need. The block that claims
        // 0x7FFFFFFF bytes exceeds it, yet must be reported as corrupt and not as outputLimit.
        const LzfseResult result = lzfseDecode(c.make(), 1 << 20);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(*result.error, c.expected) << c.name << ": " << describe(*result.error);
        // A failure must not hand out the bytes decoded before it.
        EXPECT_TRUE(result.bytes.empty()) << c.name;
    }
}

TEST(Lzfse, DecoderStopsAtItsOutputCap) {
    const Bytes v2 = readFixture("text-64k.lzfse");
    // The fixture decodes to 65536 bytes: a cap of exactly that passes and one byte less fails.
    EXPECT_EQ(lzfseDecode(v2, 65535).error, LzfseError::outputLimit);
    EXPECT_TRUE(lzfseDecode(v2, 65536).ok());
    // The same limit is checked for the other block kinds, each with a cap below the decoded size.
    EXPECT_EQ(lzfseDecode(readFixture("short-text.lzfse"), 299).error, LzfseError::outputLimit);
    EXPECT_EQ(lzfseDecode(readFixture("tiny.lzfse"), 4).error, LzfseError::outputLimit);
    // A header may claim far more than the cap; nothing that large is made.
    EXPECT_EQ(lzfseDecode(readFixture("zeros-300k.lzfse"), 1000).error, LzfseError::outputLimit);
}

TEST(Lzfse, SurvivesEverySingleByteDamage) {
    // Whatever the decoder makes of a damaged stream, it stays in bounds (the
    // sanitizer build checks that) and within its cap.
    for (const Bytes& good : {readFixture("short-text.lzfse"), lzfseEncode(text(6000, 9)).bytes}) {
        // Tries each position with the lowest bit, the highest bit and all bits flipped, three
        // decodes for each byte of the stream.
        for (std::size_t at = 0; at < good.size(); ++at) {
            for (const std::uint8_t mask : {0x01, 0x80, 0xFF}) {
                // 8000 lies above the 6000 bytes of the generated text, so damage has room to make
                // the output longer before the cap stops it.
                const LzfseResult result = lzfseDecode(flip(good, at, mask), 8000);
                // Success is allowed: a changed literal can still give a valid stream with
                // different text.
                if (result.ok()) {
                    EXPECT_LE(result.bytes.size(), 8000u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavelo::compression
