/*
 * Turns a compressed stream back into its bytes, block after block. A walk over the block headers
 * first estimates the total size so that the output buffer can be allocated up front, then a loop
 * picks a handler by each block's magic. A handler checks the announced sizes, reserves room,
 * fills it, and only then commits the output and moves the input position. An LZFSE block also
 * rebuilds four decoding tables from its header, decodes its literals into a side buffer, and then
 * replays the length and distance triples against that buffer, so the literals must come first.
 * All blocks share one output, which lets matches reach into earlier blocks.
 */
#include "Platform/compression/Fse.h"
#include "Platform/compression/Lzfse.h"
#include "Platform/compression/LzfseFormat.h"
#include "Platform/compression/Lzvn.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tavelo::compression {

namespace {

using fse::load32;
using fse::load64;

// Little-endian and byte by byte, so `p` needs no alignment: the bytes 34 12 (hex) give 0x1234.
std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Takes `bits` bits starting at bit `shift`: field(0xABC, 4, 4) is 0xB. `bits` must stay below 64,
// or the shift that builds the mask is undefined.
std::uint64_t field(std::uint64_t word, int shift, int bits) { return (word >> shift) & ((std::uint64_t{1} << bits) - 1); }

// An LZFSE block header, from either header form.
struct BlockHeader {
    std::uint32_t rawBytes = 0;
    // The count may include up to three padding literals, as they are coded in groups of four.
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t lmdPayloadBytes = 0;
    // Bit position handed to the reader's init for the end of the stream. The packed header form
    // can only yield -7 to 0; the plain form passes on whatever 32-bit value it holds.
    std::int32_t literalBits = 0;
    std::array<std::uint16_t, 4> literalStates{};
    std::int32_t lmdBits = 0;
    std::uint16_t lState = 0;
    std::uint16_t mState = 0;
    std::uint16_t dState = 0;
    // L, M, D and literal frequencies, in that order.
    std::array<std::uint16_t, fse::kFreqCount> freq{};
};

// Offsets of the four tables inside BlockHeader::freq. Their order is that of the header, so both
// parsers can fill the array in one pass.
constexpr std::size_t kLFreq = 0;
constexpr std::size_t kMFreq = kLFreq + fse::kLSymbols;
constexpr std::size_t kDFreq = kMFreq + fse::kMSymbols;
constexpr std::size_t kLiteralFreq = kDFreq + fse::kDSymbols;

// Copies fields without judging them: the caller must have checked that the whole fixed-size
// header is present, and lzfseBlock checks counts and states afterwards.
void parseV1(const std::uint8_t* p, BlockHeader& h) {
    using namespace format::v1;
    h.rawBytes = load32(p + kRawBytes);
    h.literals = load32(p + kLiterals);
    h.matches = load32(p + kMatches);
    h.literalPayloadBytes = load32(p + kLiteralPayloadBytes);
    h.lmdPayloadBytes = load32(p + kLmdPayloadBytes);
    h.literalBits = static_cast<std::int32_t>(load32(p + kLiteralBits));
    for (int i = 0; i < 4; ++i) h.literalStates[i] = load16(p + kLiteralStates + 2 * i);
    h.lmdBits = static_cast<std::int32_t>(load32(p + kLmdBits));
    h.lState = load16(p + kLState);
    h.mState = load16(p + kMState);
    h.dState = load16(p + kDState);
    for (int i = 0; i < fse::kFreqCount; ++i) h.freq[i] = load16(p + kFrequencies + 2 * i);
}

// One frequency from the low bits of `bits`: a prefix code of 2 to 14 bits.
int decodeFrequency(std::uint32_t bits, int& length) {
    // Indexed by the low five bits. A code shorter than five bits appears at every index that ends
    // in it, so whatever follows the code does not matter.
    static constexpr std::int8_t kLength[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    // The -1 entries belong to the two long codes, which return before this table is read.
    static constexpr std::int8_t kValue[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                               0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const std::uint32_t low = bits & 31;
    length = kLength[low];
    // The low four bits are 0111 and the next four hold value - 8. For example 39 is binary
    // 100111: index 7 gives length 8, and 39 >> 4 is 2, so the frequency is 10.
    if (length == 8) return 8 + static_cast<int>((bits >> 4) & 0xF);
    // The low four bits are 1111 and the next ten hold value - 24, so this form covers 24 to 1047.
    if (length == 14) return 24 + static_cast<int>((bits >> 4) & 0x3FF);
    return kValue[low];
}

// `p` holds the whole `headerSize`-byte header.
bool parseV2(const std::uint8_t* p, std::size_t headerSize, BlockHeader& h) {
    // Three packed words hold the counts, sizes and states. The caller has to make sure that the
    // fixed part is present and that `headerSize` is no smaller than it.
    const std::uint64_t v0 = load64(p + 8);
    const std::uint64_t v1 = load64(p + 16);
    const std::uint64_t v2 = load64(p + 24);
    h.rawBytes = load32(p + 4);
    h.literals = static_cast<std::uint32_t>(field(v0, 0, 20));
    h.literalPayloadBytes = static_cast<std::uint32_t>(field(v0, 20, 20));
    h.matches = static_cast<std::uint32_t>(field(v0, 40, 20));
    // Stored with 7 added to keep it non-negative: a stored 7 means 0, a stored 4 means -3.
    h.literalBits = static_cast<std::int32_t>(field(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literalStates[i] = static_cast<std::uint16_t>(field(v1, 10 * i, 10));
    h.lmdPayloadBytes = static_cast<std::uint32_t>(field(v1, 40, 20));
    h.lmdBits = static_cast<std::int32_t>(field(v1, 60, 3)) - 7;
    // The low 32 bits of this word are the header size, which the caller has already read.
    h.lState = static_cast<std::uint16_t>(field(v2, 32, 10));
    h.mState = static_cast<std::uint16_t>(field(v2, 42, 10));
    h.dState = static_cast<std::uint16_t>(field(v2, 52, 10));

    const std::uint8_t* src = p + format::kV2FixedHeaderSize;
    const std::uint8_t* const end = p + headerSize;
    std::uint32_t accum = 0;
    int count = 0;
    for (auto& f : h.freq) {
        // Refills while a whole byte still fits. As long as input remains this leaves at least 25
        // bits, more than the longest code of 14.
        while (src < end && count + 8 <= 32) {
            accum |= std::uint32_t{*src++} << count;
            count += 8;
        }
        int length = 0;
        f = static_cast<std::uint16_t>(decodeFrequency(accum, length));
        // Bits above `count` are zero, so a code cut off by the header's end still decodes to
        // something; its length is what shows that the bits were not there.
        if (length > count) return false;
        accum >>= length;
        count -= length;
    }
    // The table ends exactly at the header's end, padded to a byte.
    return count < 8 && src == end;
}

// The output under construction. Every block reserves its declared size
// plus slack for wild copies; the slack is dropped at the end.
class Output {
public:
    // Only capacity is set aside here. A wrong estimate costs memory or a reallocation, not
    // correctness, and the cap keeps an announced size from allocating past the limit.
    Output(std::size_t limit, std::size_t expected) : limit_(limit) {
        bytes_.reserve(std::min(expected, limit) + format::kCopySlack);
    }

    // Start of room for `n` more bytes, or nullptr past the limit.
    std::uint8_t* reserve(std::size_t n) {
        // size_ does not exceed limit_, so the subtraction cannot wrap, whereas size_ + n could.
        if (n > limit_ - size_) return nullptr;
        const std::size_t needed = size_ + n + format::kCopySlack;
        // Growing may move the buffer, so pointers from an earlier reserve() or begin() are dead
        // after this call. The vector is not shrunk between blocks; its size runs ahead of size_.
        if (needed > bytes_.size()) bytes_.resize(needed);
        return bytes_.data() + size_;
    }
    // `n` must not exceed what the last reserve() granted, or size_ could pass the limit and the
    // check there would wrap.
    void commit(std::size_t n) { size_ += n; }
    const std::uint8_t* begin() const { return bytes_.data(); }
    // Cuts off the slack and anything reserved but not committed, then moves the buffer out, so
    // the object is spent afterwards.
    std::vector<std::uint8_t> take() {
        bytes_.resize(size_);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
    // Bytes of finished blocks. What lies beyond in bytes_ is slack or a block still being
    // written.
    std::size_t size_ = 0;
    std::size_t limit_;
};

// Sizes a block header announces, or nothing when it is no block or is
// implausible. `available` counts the bytes from the block's magic on.
struct BlockExtent {
    std::size_t encoded = 0;  // header and payload
    std::size_t decoded = 0;
};

// Repeats the size checks of the block handlers without decoding anything. It does not check that
// the payload is present; expectedSize does that.
std::optional<BlockExtent> plausibleExtent(const std::uint8_t* p, std::size_t available) {
    if (available < 4) return std::nullopt;
    switch (load32(p)) {
    case format::kRawMagic: {
        if (available < format::kRawHeaderSize) return std::nullopt;
        const std::uint32_t size = load32(p + 4);
        return BlockExtent{format::kRawHeaderSize + size, size};
    }
    case format::kLzvnMagic: {
        if (available < format::kLzvnHeaderSize) return std::nullopt;
        const std::uint32_t raw = load32(p + 4);
        const std::uint32_t payload = load32(p + 8);
        // Even the densest payload expands by a bounded factor, so a larger claim cannot be true
        // and must not inflate the estimate.
        if (raw > std::size_t{payload} * format::kLzvnMaxExpansion) return std::nullopt;
        return BlockExtent{format::kLzvnHeaderSize + payload, raw};
    }
    case format::kV1Magic: {
        using namespace format::v1;
        if (available < kHeaderSize) return std::nullopt;
        const std::uint64_t literals = load32(p + kLiterals), matches = load32(p + kMatches);
        const std::uint64_t raw = load32(p + kRawBytes);
        // Each output byte is either a literal or part of a match, so literals plus the longest
        // possible matches cap the raw size. The 64-bit operands keep the product from
        // overflowing.
        if (literals > fse::kLiteralsPerBlock || matches > fse::kMatchesPerBlock ||
            raw > literals + matches * fse::kMaxM) {
            return std::nullopt;
        }
        return BlockExtent{kHeaderSize + std::size_t{load32(p + kLiteralPayloadBytes)} + load32(p + kLmdPayloadBytes),
                           static_cast<std::size_t>(raw)};
    }
    case format::kV2Magic: {
        if (available < format::kV2FixedHeaderSize) return std::nullopt;
        const std::uint64_t v0 = load64(p + 8), v1 = load64(p + 16), v2 = load64(p + 24);
        const std::uint64_t literals = field(v0, 0, 20), matches = field(v0, 40, 20);
        const std::uint64_t raw = load32(p + 4);
        const std::uint64_t headerSize = field(v2, 0, 32);
        if (headerSize < format::kV2FixedHeaderSize || literals > fse::kLiteralsPerBlock ||
            matches > fse::kMatchesPerBlock || raw > literals + matches * fse::kMaxM) {
            return std::nullopt;
        }
        return BlockExtent{static_cast<std::size_t>(headerSize + field(v0, 20, 20) + field(v1, 40, 20)),
                           static_cast<std::size_t>(raw)};
    }
    // The end-of-stream magic lands here too, which is how the walk in expectedSize stops on a
    // well-formed stream.
    default:
        return std::nullopt;
    }
}

// The output size the block headers announce, so that the output can be
// allocated once. Bounded by a multiple of the input, as a few bytes of
// header can announce megabytes.
std::size_t expectedSize(std::span<const std::uint8_t> input) {
    // For a 100-byte input this is 3200 + 1048576 = 1051776 bytes. Larger outputs still decode;
    // the buffer then grows as blocks arrive.
    const std::size_t bound = input.size() * 32 + (std::size_t{1} << 20);
    std::size_t pos = 0;
    std::size_t total = 0;
    while (total < bound) {
        const auto extent = plausibleExtent(input.data() + pos, input.size() - pos);
        // Stops at the first block that does not fit in the input and keeps the sum so far.
        // Reporting the error is left to the real decoding pass.
        if (!extent || extent->encoded == 0 || extent->encoded > input.size() - pos) break;
        pos += extent->encoded;
        total += extent->decoded;
    }
    // The last block added may have carried the sum past the bound.
    return std::min(total, bound);
}

// Copies in 16-byte steps; may write up to 15 bytes past dst + n and read
// as far past src + n.
inline void wildCopy16(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    // A length of 17 takes two rounds and writes 32 bytes, while a length of 0 writes nothing. The
    // source must not overlap the destination; here it is the separate literal buffer.
    for (std::size_t i = 0; i < n; i += 16) {
        std::memcpy(dst + i, src + i, 8);
        std::memcpy(dst + i + 8, src + i + 8, 8);
    }
}

// Source and destination overlap when the distance is shorter than the match, and the copy must
// then repeat the bytes it has just written. `distance` must be at least 1 and within the output,
// which the caller checks.
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t n) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 8) {
        // At distance 8 or more, each 8-byte step reads only bytes that are already final. It may
        // write up to 7 bytes past the match, into room that later output overwrites or the slack
        // absorbs.
        for (std::size_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
    } else {
        // With distance 3 after "abc", a length of 7 gives "abcabca". An 8-byte step would read
        // positions not yet written.
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

// Decodes one stream and is then used up, since run() moves the output away. The output, literal
// buffer and tables live across blocks, so their storage is reused.
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> input, std::size_t maxOutput)
        : in_(input), out_(maxOutput, expectedSize(input)) {}

    LzfseResult run() {
        for (;;) {
            const std::size_t available = in_.size() - pos_;
            // An empty input ends here as well: even a stream of no data needs its end-of-stream
            // block.
            if (available < 4) return fail(LzfseError::truncated);
            const std::uint32_t magic = load32(in_.data() + pos_);
            std::optional<LzfseError> error;
            switch (magic) {
            case format::kEndOfStreamMagic:
                return {out_.take(), std::nullopt};
            case format::kRawMagic:
                error = rawBlock();
                break;
            case format::kLzvnMagic:
                error = lzvnBlock();
                break;
            case format::kV1Magic:
            case format::kV2Magic:
                error = lzfseBlock(magic);
                break;
            default:
                return fail(LzfseError::badMagic);
            }
            // The handlers move pos_ past their block on success, so the loop advances without
            // doing so itself.
            if (error) return fail(*error);
        }
    }

private:
    // Output decoded before the error is dropped; callers get an empty vector.
    static LzfseResult fail(LzfseError error) { return {{}, error}; }

    std::size_t available() const { return in_.size() - pos_; }
    const std::uint8_t* here() const { return in_.data() + pos_; }

    std::optional<LzfseError> rawBlock() {
        if (available() < format::kRawHeaderSize) return LzfseError::truncated;
        const std::uint32_t size = load32(here() + 4);
        // The check above keeps this subtraction from wrapping.
        if (size > available() - format::kRawHeaderSize) return LzfseError::truncated;
        std::uint8_t* dst = out_.reserve(size);
        if (!dst) return LzfseError::outputLimit;
        std::memcpy(dst, here() + format::kRawHeaderSize, size);
        out_.commit(size);
        pos_ += format::kRawHeaderSize + size;
        return std::nullopt;
    }

    std::optional<LzfseError> lzvnBlock() {
        if (available() < format::kLzvnHeaderSize) return LzfseError::truncated;
        const std::uint32_t rawBytes = load32(here() + 4);
        const std::uint32_t payloadBytes = load32(here() + 8);
        if (payloadBytes > available() - format::kLzvnHeaderSize) return LzfseError::truncated;
        // Done before reserving, so that a tiny payload cannot demand a huge buffer.
        if (rawBytes > std::size_t{payloadBytes} * format::kLzvnMaxExpansion) return LzfseError::corrupt;
        std::uint8_t* dst = out_.reserve(rawBytes);
        if (!dst) return LzfseError::outputLimit;
        // The start of the whole output goes along so that matches can reach into earlier blocks.
        // begin() has to be read after reserve(), which may have moved the buffer.
        if (!lzvn::decode({here() + format::kLzvnHeaderSize, payloadBytes}, out_.begin(), dst, dst + rawBytes)) {
            return LzfseError::corrupt;
        }
        out_.commit(rawBytes);
        pos_ += format::kLzvnHeaderSize + payloadBytes;
        return std::nullopt;
    }

    std::optional<LzfseError> lzfseBlock(std::uint32_t magic) {
        BlockHeader h;
        std::size_t headerSize = 0;
        if (magic == format::kV1Magic) {
            headerSize = format::v1::kHeaderSize;
            if (available() < headerSize) return LzfseError::truncated;
            parseV1(here(), h);
        } else {
            if (available() < format::kV2FixedHeaderSize) return LzfseError::truncated;
            // The low half of the word is the header's size. It varies because the frequency table
            // is coded with variable lengths.
            headerSize = static_cast<std::uint32_t>(load64(here() + 24));
            if (headerSize < format::kV2FixedHeaderSize) return LzfseError::corrupt;
            if (headerSize > available()) return LzfseError::truncated;
            if (!parseV2(here(), headerSize, h)) return LzfseError::corrupt;
        }
        // The plain header stores these counts in 32 bits, so they need a bound before they size
        // the literal buffer and drive the match loop.
        if (h.literals > fse::kLiteralsPerBlock || h.matches > fse::kMatchesPerBlock) return LzfseError::corrupt;
        if (h.rawBytes > h.literals + std::uint64_t{h.matches} * fse::kMaxM) return LzfseError::corrupt;
        // States index the decoding tables, so a start state past the table's end would read
        // outside it.
        if (h.literalStates[0] >= fse::kLiteralStates || h.literalStates[1] >= fse::kLiteralStates ||
            h.literalStates[2] >= fse::kLiteralStates || h.literalStates[3] >= fse::kLiteralStates ||
            h.lState >= fse::kLStates || h.mState >= fse::kMStates || h.dState >= fse::kDStates) {
            return LzfseError::corrupt;
        }
        // Summed in 64 bits, as three values of up to 32 bits could wrap a narrower type and slip
        // past the check.
        const std::uint64_t blockSize = std::uint64_t{headerSize} + h.literalPayloadBytes + h.lmdPayloadBytes;
        if (blockSize > available()) return LzfseError::truncated;

        // The tables depend on this block's frequencies, so all four are rebuilt for each LZFSE
        // block.
        if (!fse::buildDecoder(fse::kLiteralStates, fse::kLiteralSymbols, h.freq.data() + kLiteralFreq,
                               literalTable_.data()) ||
            !fse::buildValueDecoder(fse::kLStates, fse::kLSymbols, h.freq.data() + kLFreq, fse::kLBits.data(),
                                    fse::kLBase.data(), lTable_.data()) ||
            !fse::buildValueDecoder(fse::kMStates, fse::kMSymbols, h.freq.data() + kMFreq, fse::kMBits.data(),
                                    fse::kMBase.data(), mTable_.data()) ||
            !fse::buildValueDecoder(fse::kDStates, fse::kDSymbols, h.freq.data() + kDFreq, fse::kDBits.data(),
                                    fse::kDBase.data(), dTable_.data())) {
            return LzfseError::corrupt;
        }

        // Reserved only once the header has passed its checks. `dst` stays valid through both
        // decoding steps, as neither reserves again.
        std::uint8_t* dst = out_.reserve(h.rawBytes);
        if (!dst) return LzfseError::outputLimit;

        const std::uint8_t* literalStart = here() + headerSize;
        const std::uint8_t* lmdStart = literalStart + h.literalPayloadBytes;
        // The literal stream ends where the other one starts, and reading goes backwards from
        // there. This fills literals_, which decodeMatches consumes.
        if (!decodeLiterals(h, lmdStart)) return LzfseError::corrupt;
        if (!decodeMatches(h, lmdStart + h.lmdPayloadBytes, dst)) return LzfseError::corrupt;
        out_.commit(h.rawBytes);
        pos_ += blockSize;
        return std::nullopt;
    }

    // The bit streams are read backwards from their ends. Encoders do not pad
    // the literal stream, so its last refills may reach into the bytes before
    // it; like the reference decoder, both readers may look back as far as the
    // start of the input. Such bytes only fill bits that are never used.
    bool decodeLiterals(const BlockHeader& h, const std::uint8_t* end) {
        // Literals come in groups of four, one per interleaved state.
        const std::size_t groups = (std::size_t{h.literals} + 3) / 4;
        // Ten literals make three groups, so twelve bytes are written. The slack lets wildCopy16
        // read past the last literal.
        literals_.resize(groups * 4 + format::kCopySlack);
        fse::BitReader reader;
        if (!reader.init(in_.data(), end, h.literalBits)) return false;
        std::uint32_t s0 = h.literalStates[0], s1 = h.literalStates[1], s2 = h.literalStates[2],
                      s3 = h.literalStates[3];
        const fse::DecoderEntry* table = literalTable_.data();
        std::uint8_t* out = literals_.data();
        for (std::size_t g = 0; g < groups; ++g, out += 4) {
            // One refill has to supply the bits of all four symbols below.
            if (!reader.refill()) return false;
            // The encoder writes each group from the last literal to the first; reading backwards
            // restores the order, so the four states must be used in this sequence.
            out[0] = reader.decode(s0, table);
            out[1] = reader.decode(s1, table);
            out[2] = reader.decode(s2, table);
            out[3] = reader.decode(s3, table);
        }
        return true;
    }

    bool decodeMatches(const BlockHeader& h, const std::uint8_t* end, std::uint8_t* dst) {
        fse::BitReader reader;
        if (!reader.init(in_.data(), end, h.lmdBits)) return false;
        std::uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
        const std::uint8_t* lit = literals_.data();
        const std::uint8_t* const litEnd = lit + h.literals;
        std::uint8_t* const blockEnd = dst + h.rawBytes;
        const std::uint8_t* const outBegin = out_.begin();
        // No distance yet: a "repeat the previous distance" before the first
        // real one is corrupt.
        std::size_t distance = 0;
        for (std::uint32_t i = 0; i < h.matches; ++i) {
            // One refill covers a whole triple: three codes with their extra bits.
            if (!reader.refill()) return false;
            // Length, match length, distance is the reverse of the order in which the encoder
            // writes them. Changing it would take bits meant for another value.
            const auto l = static_cast<std::size_t>(reader.decodeValue(lState, lTable_.data()));
            const auto m = static_cast<std::size_t>(reader.decodeValue(mState, mTable_.data()));
            const auto d = static_cast<std::size_t>(reader.decodeValue(dState, dTable_.data()));
            // Zero stands for the previous distance: 5, 0, 9 means 5, 5, 9. The memory does not
            // carry over from one block to the next.
            if (d != 0) distance = d;
            // Checked before any copy, so the exact lengths stay inside the literals and the
            // block, and only the rounding of the copies runs into the slack.
            if (l > static_cast<std::size_t>(litEnd - lit) || l + m > static_cast<std::size_t>(blockEnd - dst)) {
                return false;
            }
            wildCopy16(dst, lit, l);
            dst += l;
            lit += l;
            // Triples with no match carry leftover literals or part of a long literal run, so
            // their distance is not checked.
            if (m != 0) {
                // Measured from the start of the whole output, not of the block, so earlier blocks
                // are within reach.
                if (distance == 0 || distance > static_cast<std::size_t>(dst - outBegin)) return false;
                copyMatch(dst, distance, m);
                dst += m;
            }
        }
        // The block must be filled exactly. Unused literals are normal: five real ones are sent as
        // eight, which leaves three of padding.
        return dst == blockEnd;
    }

    std::span<const std::uint8_t> in_;
    // Between blocks this is the offset of the next block's magic. It does not pass the end of the
    // input, so available() cannot wrap.
    std::size_t pos_ = 0;
    Output out_;
    std::vector<std::uint8_t> literals_;
    std::array<fse::DecoderEntry, fse::kLiteralStates> literalTable_{};
    std::array<fse::ValueDecoderEntry, fse::kLStates> lTable_{};
    std::array<fse::ValueDecoderEntry, fse::kMStates> mTable_{};
    std::array<fse::ValueDecoderEntry, fse::kDStates> dTable_{};
};

}  // namespace

std::string_view describe(LzfseError error) {
    switch (error) {
    case LzfseError::truncated: return "the compressed data ends too early";
    case LzfseError::badMagic: return "the compressed data has an unknown block";
    case LzfseError::corrupt: return "the compressed data is damaged";
    case LzfseError::outputLimit: return "the data is larger than allowed";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown error";
}

LzfseResult lzfseDecode(std::span<const std::uint8_t> input, std::size_t maxOutput) {
    return Decoder(input, maxOutput).run();
}

}  // namespace tavelo::compression
