// Finite-state entropy coding as LZFSE uses it: the format's alphabets and
// constants, table construction from normalised frequencies, and the bit
// streams. Internal to the codec.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavelo::compression::fse {

static_assert(std::endian::native == std::endian::little, "the codec assumes a little-endian machine");

inline constexpr int kLiteralSymbols = 256;
inline constexpr int kLiteralStates = 1024;
inline constexpr int kLSymbols = 20;
inline constexpr int kLStates = 64;
inline constexpr int kMSymbols = 20;
inline constexpr int kMStates = 64;
inline constexpr int kDSymbols = 64;
inline constexpr int kDStates = 256;
inline constexpr int kFreqCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

inline constexpr std::uint32_t kMaxL = 315;
inline constexpr std::uint32_t kMaxM = 2359;
inline constexpr std::uint32_t kMaxD = 262139;
inline constexpr std::uint32_t kLiteralsPerBlock = 40000;
inline constexpr std::uint32_t kMatchesPerBlock = 10000;

// Extra-bit counts and base values of the literal-length (L), match-length (M)
// and distance (D) symbols.
inline constexpr std::array<std::uint8_t, kLSymbols> kLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<std::int32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                               10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
inline constexpr std::array<std::uint8_t, kMSymbols> kMBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<std::int32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                               10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
inline constexpr std::array<std::uint8_t, kDSymbols> kDBits = [] {
    std::array<std::uint8_t, kDSymbols> bits{};
    for (int i = 4; i < kDSymbols; ++i) bits[i] = static_cast<std::uint8_t>(i / 4);
    return bits;
}();
inline constexpr std::array<std::int32_t, kDSymbols> kDBase = [] {
    std::array<std::int32_t, kDSymbols> base{};
    for (int i = 1; i < kDSymbols; ++i) base[i] = base[i - 1] + (1 << kDBits[i - 1]);
    return base;
}();
static_assert(kDBase[63] + (1 << kDBits[63]) - 1 == static_cast<std::int32_t>(kMaxD));
static_assert(kLBase[19] + (1 << kLBits[19]) - 1 == static_cast<std::int32_t>(kMaxL));
static_assert(kMBase[19] + (1 << kMBits[19]) - 1 == static_cast<std::int32_t>(kMaxM));

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// ---- decoding -------------------------------------------------------------

// One state of a literal decoder: read `bits`, add them to `delta` for the
// next state, emit `symbol`.
struct DecoderEntry {
    std::uint8_t bits;
    std::uint8_t symbol;
    std::int16_t delta;
};

// One state of an L/M/D decoder: a single read of `totalBits` gives the next
// state's offset (high part) and the value's extra bits (low `valueBits`).
struct ValueDecoderEntry {
    std::uint8_t totalBits;
    std::uint8_t valueBits;
    std::int16_t delta;
    std::int32_t base;
};

// Both return false unless the frequencies add up to exactly `states`.
bool buildDecoder(int states, int symbols, const std::uint16_t* freq, DecoderEntry* table);
bool buildValueDecoder(int states, int symbols, const std::uint16_t* freq, const std::uint8_t* bits,
                       const std::int32_t* base, ValueDecoderEntry* table);

// Reads a stream backwards from its end, as the encoder's last bits come
// first. Holds 56..63 bits after every refill, so one refill serves a group
// of reads of up to 56 bits. Never touches a byte outside [start, end).
class BitReader {
public:
    // `finalBits` is the encoder's final bit count in [-7, 0].
    bool init(const std::uint8_t* start, const std::uint8_t* end, int finalBits) {
        start_ = start;
        if (finalBits < -7 || finalBits > 0) return false;
        if (finalBits != 0) {
            if (end - start < 8) return false;
            pos_ = end - 8;
            accum_ = load64(pos_);
            count_ = 64 + finalBits;
        } else {
            if (end - start < 7) return false;
            pos_ = end - 7;
            accum_ = 0;
            std::memcpy(&accum_, pos_, 7);
            count_ = 56;
        }
        // The encoder leaves the bits above its last one clear.
        return (accum_ >> count_) == 0;
    }

    bool refill() {
        const int bits = (63 - count_) & ~7;
        if (bits == 0) return true;
        const int bytes = bits >> 3;
        if (pos_ - start_ < bytes) return false;
        pos_ -= bytes;
        // pos_ + 8 stays within the bytes already consumed, so inside the stream.
        const std::uint64_t incoming = load64(pos_);
        accum_ = (accum_ << bits) | (incoming & ((std::uint64_t{1} << bits) - 1));
        count_ += bits;
        return true;
    }

    // n <= count_, guaranteed by the callers' refill discipline.
    std::uint64_t pull(int n) {
        count_ -= n;
        const std::uint64_t result = accum_ >> count_;
        accum_ &= (std::uint64_t{1} << count_) - 1;
        return result;
    }

    std::uint8_t decode(std::uint32_t& state, const DecoderEntry* table) {
        const DecoderEntry e = table[state];
        state = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(pull(e.bits)));
        return e.symbol;
    }

    std::int32_t decodeValue(std::uint32_t& state, const ValueDecoderEntry* table) {
        const ValueDecoderEntry e = table[state];
        const auto stateAndValue = static_cast<std::uint32_t>(pull(e.totalBits));
        state = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(stateAndValue >> e.valueBits));
        return e.base + static_cast<std::int32_t>(stateAndValue & ((1u << e.valueBits) - 1));
    }

private:
    const std::uint8_t* start_ = nullptr;
    const std::uint8_t* pos_ = nullptr;
    std::uint64_t accum_ = 0;
    int count_ = 0;
};

// ---- encoding -------------------------------------------------------------

struct EncoderEntry {
    std::int16_t s0;      // states >= s0 shift `k` bits, others k - 1
    std::int16_t k;
    std::int16_t delta0;  // next-state offset when state >= s0
    std::int16_t delta1;  // next-state offset when state < s0
};

// Scales symbol counts to frequencies that add up to `states`, keeping every
// used symbol at least 1.
void normalize(int states, int symbols, const std::uint32_t* counts, std::uint16_t* freq);
void buildEncoder(int states, int symbols, const std::uint16_t* freq, EncoderEntry* table);

// Writes bits forwards, low bits first. The caller leaves 8 bytes of room
// past the current end for the whole-word stores.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    void push(std::uint64_t value, int n) {
        accum_ |= value << count_;
        count_ += n;
    }

    void encode(std::uint32_t& state, const EncoderEntry& e) {
        const bool high = static_cast<std::int32_t>(state) >= e.s0;
        const int n = high ? e.k : e.k - 1;
        push(state & ((1u << n) - 1), n);
        state = static_cast<std::uint32_t>((high ? e.delta0 : e.delta1) + static_cast<std::int32_t>(state >> n));
    }

    void flush() {
        const int bytes = count_ >> 3;
        store64(out_, accum_);
        out_ += bytes;
        accum_ = bytes == 8 ? 0 : accum_ >> (bytes * 8);
        count_ &= 7;
    }

    // Pads to a byte; returns the final bit count in [-7, 0] for the header.
    int finish() {
        const int bytes = (count_ + 7) >> 3;
        store64(out_, accum_);
        out_ += bytes;
        const int finalBits = count_ - bytes * 8;
        accum_ = 0;
        count_ = 0;
        return finalBits;
    }

    std::uint8_t* position() const { return out_; }

private:
    std::uint8_t* out_;
    std::uint64_t accum_ = 0;
    int count_ = 0;
};

// Symbol of an L, M or D value.
inline int lSymbol(std::uint32_t l) {
    if (l < 16) return static_cast<int>(l);
    return l < 20 ? 16 : l < 28 ? 17 : l < 60 ? 18 : 19;
}
inline int mSymbol(std::uint32_t m) {
    if (m < 16) return static_cast<int>(m);
    return m < 24 ? 16 : m < 56 ? 17 : m < 312 ? 18 : 19;
}
inline int dSymbol(std::uint32_t d) {
    if (d < 4) return static_cast<int>(d);
    const int group = std::bit_width(d + 4) - 3;  // base of the group is 2^(group+2) - 4
    const std::uint32_t groupBase = (std::uint32_t{1} << (group + 2)) - 4;
    return 4 * group + static_cast<int>((d - groupBase) >> group);
}

}  // namespace tavelo::compression::fse
