#include "Platform/compression/Fse.h"
#include "Platform/compression/Lzfse.h"
#include "Platform/compression/LzfseFormat.h"
#include "Platform/compression/Lzvn.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo::compression {

namespace {

using fse::load32;
using fse::load64;
using fse::store32;
using fse::store64;

// Below this size a whole input goes into one LZVN block.
constexpr std::size_t kLzvnThreshold = 4096;
// Inputs are matched in windows of this size, so positions fit 32 bits.
constexpr std::size_t kWindow = std::size_t{1} << 30;
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kLazyLimit = 8;

void putWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    store32(out.data() + at, v);
}

void writeRawBlock(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    putWord(out, format::kRawMagic);
    putWord(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), data, data + size);
}

// Prefix code of one frequency in the compressed header: 2 to 14 bits.
std::uint32_t frequencyCode(int value, int& length) {
    static constexpr std::uint8_t kCode[8] = {0, 2, 1, 5, 3, 11, 19, 27};
    static constexpr std::uint8_t kLength[8] = {2, 2, 3, 3, 5, 5, 5, 5};
    if (value < 8) {
        length = kLength[value];
        return kCode[value];
    }
    if (value < 24) {
        length = 8;
        return 7 + (static_cast<std::uint32_t>(value - 8) << 4);
    }
    length = 14;
    return (static_cast<std::uint32_t>(value - 24) << 4) + 15;
}

// Collects the literal/match sequences of one LZFSE block and writes the
// block, or a raw block where that comes out smaller.
class BlockWriter {
public:
    // `inputEnd` bounds the literal reads; past `limit` output bytes the
    // writer reports itself over its limit.
    BlockWriter(std::vector<std::uint8_t>& out, const std::uint8_t* inputEnd, std::size_t limit)
        : out_(out), inputEnd_(inputEnd), limit_(limit), literals_(new std::uint8_t[kLiteralCapacity]) {}

    bool overLimit() const { return out_.size() > limit_; }

    // `l` literals at `lit` (the input), then `m` bytes from `d` back; any
    // sizes. Sequences arrive in input order.
    void sequence(const std::uint8_t* lit, std::size_t l, std::size_t m, std::size_t d) {
        while (l > fse::kMaxL) {
            push(lit, fse::kMaxL, 0, 0);
            lit += fse::kMaxL;
            l -= fse::kMaxL;
        }
        while (m > fse::kMaxM) {
            push(lit, l, fse::kMaxM, d);
            lit += l + fse::kMaxM;  // where the rest of the match lands
            l = 0;
            m -= fse::kMaxM;
        }
        if (l + m > 0) push(lit, l, m, d);
    }

    void flush() {
        if (count_ == 0) return;
        writeBlock();
        literalCount_ = 0;
        count_ = 0;
        rawStart_ = nullptr;
        rawBytes_ = 0;
    }

private:
    void push(const std::uint8_t* lit, std::size_t l, std::size_t m, std::size_t d) {
        // Keep room for padding the literals to a multiple of four.
        if (count_ == fse::kMatchesPerBlock || literalCount_ + l + 3 > fse::kLiteralsPerBlock) flush();
        if (!rawStart_) rawStart_ = lit;
        if (m == 0) {
            // A distance is sent even without a match; repeating the last one
            // is cheapest, and 1 is always valid at the start of a block.
            d = count_ == 0 ? 1 : d_[count_ - 1];
        }
        std::uint8_t* to = literals_.get() + literalCount_;
        if (l <= 16 && inputEnd_ - lit >= 16) {
            std::memcpy(to, lit, 16);  // the buffer has room past its limit
        } else {
            std::memcpy(to, lit, l);
        }
        literalCount_ += l;
        l_[count_] = static_cast<std::uint32_t>(l);
        m_[count_] = static_cast<std::uint32_t>(m);
        d_[count_] = static_cast<std::uint32_t>(d);
        ++count_;
        rawBytes_ += l + m;
    }

    void writeBlock();

    static constexpr std::size_t kLiteralCapacity = fse::kLiteralsPerBlock + 32;

    std::vector<std::uint8_t>& out_;
    const std::uint8_t* inputEnd_;
    std::size_t limit_;
    std::unique_ptr<std::uint8_t[]> literals_;
    std::size_t literalCount_ = 0;
    std::array<std::uint32_t, fse::kMatchesPerBlock> l_, m_, d_;
    std::size_t count_ = 0;
    const std::uint8_t* rawStart_ = nullptr;
    std::size_t rawBytes_ = 0;
    std::vector<std::uint8_t> scratch_;
};

void BlockWriter::writeBlock() {
    using namespace fse;
    while (literalCount_ % 4 != 0) literals_[literalCount_++] = 0;
    const std::size_t literalCount = literalCount_;
    const std::uint8_t* const literals = literals_.get();
    const std::size_t matchCount = count_;

    // A distance equal to the one before is sent as 0.
    auto& d = d_;
    for (std::uint32_t i = 0, previous = 0; i < matchCount; ++i) {
        if (d[i] == previous) {
            d[i] = 0;
        } else {
            previous = d[i];
        }
    }

    std::array<std::uint32_t, kLiteralSymbols> literalCounts{};
    std::array<std::uint32_t, kLSymbols> lCounts{};
    std::array<std::uint32_t, kMSymbols> mCounts{};
    std::array<std::uint32_t, kDSymbols> dCounts{};
    for (std::size_t i = 0; i < literalCount; ++i) ++literalCounts[literals[i]];
    for (std::size_t i = 0; i < matchCount; ++i) {
        ++lCounts[lSymbol(l_[i])];
        ++mCounts[mSymbol(m_[i])];
        ++dCounts[dSymbol(d[i])];
    }
    // L, M, D, literal frequencies in the header's order.
    std::array<std::uint16_t, kFreqCount> freq{};
    std::uint16_t* lFreq = freq.data();
    std::uint16_t* mFreq = lFreq + kLSymbols;
    std::uint16_t* dFreq = mFreq + kMSymbols;
    std::uint16_t* literalFreq = dFreq + kDSymbols;
    normalize(kLStates, kLSymbols, lCounts.data(), lFreq);
    normalize(kMStates, kMSymbols, mCounts.data(), mFreq);
    normalize(kDStates, kDSymbols, dCounts.data(), dFreq);
    normalize(kLiteralStates, kLiteralSymbols, literalCounts.data(), literalFreq);
    std::array<EncoderEntry, kLSymbols> lEnc{};
    std::array<EncoderEntry, kMSymbols> mEnc{};
    std::array<EncoderEntry, kDSymbols> dEnc{};
    std::array<EncoderEntry, kLiteralSymbols> literalEnc{};
    buildEncoder(kLStates, kLSymbols, lFreq, lEnc.data());
    buildEncoder(kMStates, kMSymbols, mFreq, mEnc.data());
    buildEncoder(kDStates, kDSymbols, dFreq, dEnc.data());
    buildEncoder(kLiteralStates, kLiteralSymbols, literalFreq, literalEnc.data());

    // Each stream starts with 8 zero bytes: the decoder reads backwards in
    // whole words and may look up to that far before the first real bit.
    constexpr std::size_t kMaxHeader = format::kV2FixedHeaderSize + (kFreqCount * 14 + 7) / 8;
    const std::size_t literalBound = 8 + literalCount * 10 / 8 + 16;
    const std::size_t lmdBound = 8 + matchCount * 7 + 16;
    scratch_.resize(kMaxHeader + literalBound + lmdBound + 8);
    std::uint8_t* const header = scratch_.data();
    std::uint8_t* const literalStart = header + kMaxHeader;

    store64(literalStart, 0);
    BitWriter literalWriter(literalStart + 8);
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = literalCount; i > 0; i -= 4) {
        literalWriter.encode(s3, literalEnc[literals[i - 1]]);
        literalWriter.encode(s2, literalEnc[literals[i - 2]]);
        literalWriter.encode(s1, literalEnc[literals[i - 3]]);
        literalWriter.encode(s0, literalEnc[literals[i - 4]]);
        literalWriter.flush();
    }
    const int literalBits = literalWriter.finish();
    const auto literalBytes = static_cast<std::size_t>(literalWriter.position() - literalStart);

    std::uint8_t* const lmdStart = literalStart + literalBytes;
    store64(lmdStart, 0);
    BitWriter lmdWriter(lmdStart + 8);
    std::uint32_t lState = 0, mState = 0, dState = 0;
    for (std::size_t i = matchCount; i-- > 0;) {
        const int ds = dSymbol(d[i]);
        lmdWriter.push(d[i] - static_cast<std::uint32_t>(kDBase[ds]), kDBits[ds]);
        lmdWriter.encode(dState, dEnc[ds]);
        const int ms = mSymbol(m_[i]);
        lmdWriter.push(m_[i] - static_cast<std::uint32_t>(kMBase[ms]), kMBits[ms]);
        lmdWriter.encode(mState, mEnc[ms]);
        const int ls = lSymbol(l_[i]);
        lmdWriter.push(l_[i] - static_cast<std::uint32_t>(kLBase[ls]), kLBits[ls]);
        lmdWriter.encode(lState, lEnc[ls]);
        lmdWriter.flush();
    }
    const int lmdBits = lmdWriter.finish();
    const auto lmdBytes = static_cast<std::size_t>(lmdWriter.position() - lmdStart);

    // Frequency tables, packed low bits first, then the fixed header part.
    std::uint8_t* freqOut = header + format::kV2FixedHeaderSize;
    std::uint64_t accum = 0;
    int count = 0;
    for (std::uint16_t f : freq) {
        int length = 0;
        accum |= std::uint64_t{frequencyCode(f, length)} << count;
        count += length;
        while (count >= 8) {
            *freqOut++ = static_cast<std::uint8_t>(accum);
            accum >>= 8;
            count -= 8;
        }
    }
    if (count > 0) *freqOut++ = static_cast<std::uint8_t>(accum);
    const auto headerSize = static_cast<std::size_t>(freqOut - header);

    const std::size_t blockSize = headerSize + literalBytes + lmdBytes;
    if (blockSize >= rawBytes_ + format::kRawHeaderSize) {
        writeRawBlock(out_, rawStart_, rawBytes_);
        return;
    }

    const std::uint64_t v0 = literalCount | (std::uint64_t{literalBytes} << 20) |
                             (std::uint64_t{matchCount} << 40) | (std::uint64_t(literalBits + 7) << 60);
    const std::uint64_t v1 = std::uint64_t{s0} | (std::uint64_t{s1} << 10) | (std::uint64_t{s2} << 20) |
                             (std::uint64_t{s3} << 30) | (std::uint64_t{lmdBytes} << 40) |
                             (std::uint64_t(lmdBits + 7) << 60);
    const std::uint64_t v2 = headerSize | (std::uint64_t{lState} << 32) | (std::uint64_t{mState} << 42) |
                             (std::uint64_t{dState} << 52);
    store32(header, format::kV2Magic);
    store32(header + 4, static_cast<std::uint32_t>(rawBytes_));
    store64(header + 8, v0);
    store64(header + 16, v1);
    store64(header + 24, v2);

    out_.insert(out_.end(), header, header + headerSize);
    out_.insert(out_.end(), literalStart, literalStart + literalBytes + lmdBytes);
}

// Finds matches through a hash of the next four bytes; each bucket keeps the
// latest few positions with their words, so most misses cost no extra read.
class MatchFinder {
public:
    struct Match {
        std::size_t length = 0;
        std::size_t distance = 0;
    };

    MatchFinder() : buckets_(std::make_unique<Bucket[]>(kBuckets)) {}

    void reset(const std::uint8_t* base, std::size_t size) {
        base_ = base;
        size_ = size;
        for (std::size_t i = 0; i < kBuckets; ++i) {
            std::fill(std::begin(buckets_[i].pos), std::end(buckets_[i].pos), kEmpty);
        }
    }

    // Best match at `pos` (needs pos + 4 <= size); also records `pos`.
    Match findAndInsert(std::uint32_t pos) {
        const std::uint32_t word = load32(base_ + pos);
        Bucket& b = buckets_[hash(word)];
        Match best;
        for (int w = 0; w < kWays; ++w) {
            const std::uint32_t candidate = b.pos[w];
            if (b.word[w] != word || candidate >= pos || pos - candidate > fse::kMaxD) continue;
            // Only a candidate that also agrees one byte past the best so far
            // can beat it.
            if (best.length != 0 &&
                (pos + best.length >= size_ || base_[candidate + best.length] != base_[pos + best.length])) {
                continue;
            }
            const std::size_t length = kMinMatch + commonLength(pos + kMinMatch, candidate + kMinMatch);
            if (length > best.length) {
                best = {length, pos - candidate};
            }
        }
        insert(b, pos, word);
        return best;
    }

    void insert(std::uint32_t pos) {
        const std::uint32_t word = load32(base_ + pos);
        insert(buckets_[hash(word)], pos, word);
    }

    // The table is larger than the caches: ask for a bucket ahead of use.
    void prefetch(std::size_t pos) const {
        if (pos + kMinMatch <= size_) __builtin_prefetch(&buckets_[hash(load32(base_ + pos))]);
    }

private:
    static constexpr int kHashBits = 14;
    static constexpr std::size_t kBuckets = std::size_t{1} << kHashBits;
    static constexpr int kWays = 4;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    struct Bucket {
        std::uint32_t pos[kWays];
        std::uint32_t word[kWays];
    };

    static std::uint32_t hash(std::uint32_t word) { return (word * 2654435761u) >> (32 - kHashBits); }

    static void insert(Bucket& b, std::uint32_t pos, std::uint32_t word) {
        static_assert(kWays == 4);
#if defined(__SSE2__)
        // Every input byte passes here: shift each row by one lane at once.
        auto* rows = reinterpret_cast<__m128i*>(&b);
        _mm_storeu_si128(rows, _mm_or_si128(_mm_slli_si128(_mm_loadu_si128(rows), 4),
                                            _mm_cvtsi32_si128(static_cast<int>(pos))));
        _mm_storeu_si128(rows + 1, _mm_or_si128(_mm_slli_si128(_mm_loadu_si128(rows + 1), 4),
                                                _mm_cvtsi32_si128(static_cast<int>(word))));
#else
        // Spelled out: a loop here becomes a call to memmove.
        const std::uint32_t p0 = b.pos[0], p1 = b.pos[1], p2 = b.pos[2];
        const std::uint32_t w0 = b.word[0], w1 = b.word[1], w2 = b.word[2];
        b.pos[0] = pos;
        b.pos[1] = p0;
        b.pos[2] = p1;
        b.pos[3] = p2;
        b.word[0] = word;
        b.word[1] = w0;
        b.word[2] = w1;
        b.word[3] = w2;
#endif
    }

    std::size_t commonLength(std::size_t a, std::size_t b) const {
        std::size_t n = 0;
        const std::size_t limit = size_ - a;
        while (n + 8 <= limit) {
            const std::uint64_t x = load64(base_ + a + n) ^ load64(base_ + b + n);
            if (x != 0) return n + (std::countr_zero(x) >> 3);
            n += 8;
        }
        while (n < limit && base_[a + n] == base_[b + n]) ++n;
        return n;
    }

    std::unique_ptr<Bucket[]> buckets_;
    const std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

void encodeWindow(const std::uint8_t* s, std::size_t n, MatchFinder& finder, BlockWriter& writer) {
    finder.reset(s, n);
    std::size_t pos = 0;
    std::size_t anchor = 0;
    std::size_t nextInsert = 0;
    while (pos + kMinMatch <= n) {
        finder.prefetch(pos + 2);
        MatchFinder::Match match = finder.findAndInsert(static_cast<std::uint32_t>(pos));
        nextInsert = pos + 1;
        if (match.length < kMinMatch) {
            // Step faster through data that keeps failing to match.
            pos += 1 + ((pos - anchor) >> 8);
            continue;
        }
        // Lazy evaluation: a longer match one byte on wins. Long matches are
        // taken as they are; checking them costs more than it gains.
        while (match.length < kLazyLimit && pos + 1 + kMinMatch <= n) {
            const MatchFinder::Match next = finder.findAndInsert(static_cast<std::uint32_t>(pos + 1));
            nextInsert = pos + 2;
            if (next.length <= match.length) break;
            match = next;
            ++pos;
        }
        while (pos > anchor && pos > match.distance && s[pos - 1] == s[pos - 1 - match.distance]) {
            --pos;
            ++match.length;
        }
        writer.sequence(s + anchor, pos - anchor, match.length, match.distance);
        if (writer.overLimit()) return;
        pos += match.length;
        anchor = pos;
        finder.prefetch(pos);
        for (std::size_t i = nextInsert; i < pos && i + kMinMatch <= n; ++i) {
            finder.insert(static_cast<std::uint32_t>(i));
        }
    }
    writer.sequence(s + anchor, n - anchor, 0, 0);
    writer.flush();
}

}  // namespace

LzfseResult lzfseEncode(std::span<const std::uint8_t> input, std::size_t maxOutput) {
    std::vector<std::uint8_t> out;
    out.reserve(input.size() / 2 + 64);
    const std::uint8_t* s = input.data();
    const std::size_t n = input.size();
    if (n > 0 && n < kLzvnThreshold) {
        std::vector<std::uint8_t> payload;
        lzvn::encode(input, payload);
        if (payload.size() + format::kLzvnHeaderSize < n + format::kRawHeaderSize) {
            putWord(out, format::kLzvnMagic);
            putWord(out, static_cast<std::uint32_t>(n));
            putWord(out, static_cast<std::uint32_t>(payload.size()));
            out.insert(out.end(), payload.begin(), payload.end());
        } else {
            writeRawBlock(out, s, n);
        }
    } else if (n > 0) {
        MatchFinder finder;
        auto writer = std::make_unique<BlockWriter>(out, s + n, maxOutput);
        for (std::size_t at = 0; at < n; at += kWindow) {
            encodeWindow(s + at, std::min(kWindow, n - at), finder, *writer);
            if (writer->overLimit()) return {{}, LzfseError::outputLimit};
        }
    }
    putWord(out, format::kEndOfStreamMagic);
    if (out.size() > maxOutput) return {{}, LzfseError::outputLimit};
    return {std::move(out), std::nullopt};
}

}  // namespace tavelo::compression
