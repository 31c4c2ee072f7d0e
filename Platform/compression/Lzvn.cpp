/*
 * Unpacks and packs byte-oriented LZ blocks, whose opcodes carry literals, a back-reference or
 * both. decode reduces an opcode to two counts and a distance, then runs one shared set of bounds
 * checks and copies. encode finds repeats through a hash table of earlier positions and hands them
 * to Writer, which picks the opcodes. Both sides remember the last match distance, starting from
 * 0, and must update it at the same points, because some opcodes leave the distance out.
 */
#include "Platform/compression/Lzvn.h"

#include <algorithm>
#include <cstring>

namespace tavelo::compression::lzvn {

namespace {

constexpr std::uint8_t kEndOfStream = 0x06;
constexpr std::size_t kEndOfStreamSize = 8;  // the opcode and seven zero bytes

// Longest match an opcode with `literals` attached literals can carry.
constexpr std::size_t kMaxShortMatch[4] = {10, 8, 6, 4};

void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* from = dst - distance;
    // memcpy needs ranges that do not overlap. With a distance below the length, the source runs
    // into bytes written by this same call, so a forward byte loop repeats them: distance 2 and
    // length 5 after "ab" gives "ababa".
    if (distance >= length) {
        std::memcpy(dst, from, length);
    } else {
        for (std::size_t i = 0; i < length; ++i) dst[i] = from[i];
    }
}

}  // namespace

// On false, part of the output range may already have been written.
bool decode(std::span<const std::uint8_t> payload, const std::uint8_t* outBegin, std::uint8_t* dst,
            std::uint8_t* dstEnd) {
    const std::uint8_t* p = payload.data();
    const std::uint8_t* const end = p + payload.size();
    std::size_t previousDistance = 0;
    while (p < end) {
        const std::uint8_t op = *p;
        const auto available = static_cast<std::size_t>(end - p);
        std::size_t opSize = 1;
        std::size_t literals = 0;
        std::size_t match = 0;
        std::size_t distance = previousDistance;

        // 0x06, 0x0E and 0x16 also fit the undefined pattern tested further down, so they must be
        // picked out first. The end opcode counts only as the last eight bytes of the payload,
        // with the output exactly full.
        if (op == kEndOfStream) {
            return available == kEndOfStreamSize && dst == dstEnd;
        } else if (op == 0x0E || op == 0x16) {
            ++p;  // no-op
            continue;
        } else if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF) ||
                   (op < 0x40 && (op & 7) == 6)) {
            return false;  // undefined opcode
        } else if (op >= 0xA0 && op <= 0xBF) {  // medium distance
            if (available < 3) return false;
            const std::uint32_t w = p[1] | (std::uint32_t{p[2]} << 8);
            opSize = 3;
            // The match length is split over two bytes. For A9 42 01, w is 0x0142, giving 1
            // literal, a match of (4 | 2) + 3 = 9 and a distance of 0x142 >> 2 = 80.
            literals = (op >> 3) & 3;
            match = (((op & 7u) << 2) | (w & 3)) + 3;
            distance = w >> 2;
        } else if (op == 0xE0) {  // long literal run
            if (available < 2) return false;
            opSize = 2;
            literals = p[1] + 16u;
        } else if (op > 0xE0 && op <= 0xEF) {
            literals = op & 15u;
        } else if (op == 0xF0) {  // long match at the previous distance
            if (available < 2) return false;
            opSize = 2;
            match = p[1] + 16u;
        } else if (op > 0xF0) {
            match = op & 15u;
        } else if ((op & 7) == 7) {  // large distance
            if (available < 3) return false;
            opSize = 3;
            literals = op >> 6;
            match = ((op >> 3) & 7u) + 3;
            distance = p[1] | (std::size_t{p[2]} << 8);
        } else if ((op & 7) == 6) {  // previous distance
            literals = op >> 6;
            match = ((op >> 3) & 7u) + 3;
        } else {  // small distance
            if (available < 2) return false;
            opSize = 2;
            literals = op >> 6;
            match = ((op >> 3) & 7u) + 3;
            distance = ((op & 7u) << 8) | p[1];
        }

        // Both checks must come before the copies, as the counts come straight from the payload.
        if (opSize + literals > available) return false;
        if (literals + match > static_cast<std::size_t>(dstEnd - dst)) return false;
        std::memcpy(dst, p + opSize, literals);
        dst += literals;
        p += opSize + literals;
        if (match > 0) {
            // Distance 0 means a previous-distance opcode came before any match. The literals are
            // already copied, so they count as history the match may reach.
            if (distance == 0 || distance > static_cast<std::size_t>(dst - outBegin)) return false;
            copyMatch(dst, distance, match);
            dst += match;
            previousDistance = distance;
        }
    }
    return false;  // no end-of-stream opcode
}

namespace {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    // Splits at 271, the most that 16 plus one byte can express. 300 literals become E0 FF with
    // 271 bytes, then E0 0D with 29.
    void literalRun(const std::uint8_t* from, std::size_t count) {
        while (count > 0) {
            const std::size_t chunk = std::min<std::size_t>(count, 271);
            if (chunk >= 16) {
                out_.push_back(0xE0);
                out_.push_back(static_cast<std::uint8_t>(chunk - 16));
            } else {
                out_.push_back(static_cast<std::uint8_t>(0xE0 | chunk));
            }
            out_.insert(out_.end(), from, from + chunk);
            from += chunk;
            count -= chunk;
        }
    }

    // `literals` (at most 3) ride on the match opcode.
    void match(const std::uint8_t* lit, std::size_t literals, std::size_t length, std::size_t distance) {
        // Number of match bytes the opening opcode carries; the loop at the end sends the rest at
        // the same distance.
        std::size_t first = 0;
        // The short previous-distance form without literals would collide with the end, no-op and
        // undefined opcodes, so the loop sends the whole match.
        if (distance == previousDistance_ && literals == 0) {
            first = 0;
        } else if (distance == previousDistance_) {
            // The limits keep the opcode out of ranges with another meaning: one literal with
            // length 9 would give 0x76, which decode refuses.
            first = std::min(length, kMaxShortMatch[literals]);
            put((literals << 6) | ((first - 3) << 3) | 6);
        } else if (distance < 0x600 && length <= kMaxShortMatch[literals]) {
            // A distance below 0x600 leaves at most 5 in the low three bits, since 6 and 7 select
            // other forms.
            first = length;
            put((literals << 6) | ((first - 3) << 3) | (distance >> 8));
            put(distance & 0xFF);
        } else if (distance < 0x4000) {
            first = std::min<std::size_t>(length, 34);
            put(0xA0 | (literals << 3) | ((first - 3) >> 2));
            const std::size_t w = (distance << 2) | ((first - 3) & 3);
            put(w & 0xFF);
            put(w >> 8);
        } else {
            first = std::min(length, kMaxShortMatch[literals]);
            put((literals << 6) | ((first - 3) << 3) | 7);
            put(distance & 0xFF);
            put(distance >> 8);
        }
        out_.insert(out_.end(), lit, lit + literals);
        // A match of 50 at new distance 80 sends 34 in the medium form, then F0 00 for the last
        // 16.
        for (std::size_t rest = length - first; rest > 0;) {
            const std::size_t chunk = std::min<std::size_t>(rest, 271);
            if (chunk >= 16) {
                put(0xF0);
                put(chunk - 16);
            } else {
                put(0xF0 | chunk);
            }
            rest -= chunk;
        }
        previousDistance_ = distance;
    }

    void endOfStream() {
        put(kEndOfStream);
        out_.insert(out_.end(), kEndOfStreamSize - 1, 0);
    }

private:
    void put(std::size_t byte) { out_.push_back(static_cast<std::uint8_t>(byte)); }

    std::vector<std::uint8_t>& out_;
    std::size_t previousDistance_ = 0;
};

// memcpy allows any alignment. Byte order does not matter to correctness, as the word is only
// hashed and compared.
std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void encode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    constexpr int kHashBits = 12;
    // The largest distance the two-byte field of the large form can hold.
    constexpr std::size_t kMaxDistance = 0xFFFF;
    const std::uint8_t* const s = input.data();
    const std::size_t n = input.size();
    Writer writer(out);
    // -1 marks an unused slot, because 0 is a valid position.
    std::vector<std::int32_t> table(std::size_t{1} << kHashBits, -1);
    std::size_t pos = 0;
    std::size_t anchor = 0;
    while (pos + 4 <= n) {
        const std::uint32_t word = load32(s + pos);
        const std::uint32_t h = (word * 2654435761u) >> (32 - kHashBits);
        const std::int32_t candidate = table[h];
        table[h] = static_cast<std::int32_t>(pos);
        // Different words can share a slot, so the four bytes are compared before the candidate
        // counts as a match.
        if (candidate < 0 || pos - static_cast<std::size_t>(candidate) > kMaxDistance ||
            load32(s + candidate) != word) {
            ++pos;
            continue;
        }
        std::size_t ref = static_cast<std::size_t>(candidate);
        std::size_t length = 4;
        while (pos + length < n && s[ref + length] == s[pos + length]) ++length;
        // Grows the match backwards over pending literals, but not past anchor, since earlier
        // bytes are already written. The distance stays the same.
        while (pos > anchor && ref > 0 && s[pos - 1] == s[ref - 1]) {
            --pos;
            --ref;
            ++length;
        }
        std::size_t literals = pos - anchor;
        // A match opcode has room for three literals, so a longer run goes out on its own first.
        if (literals > 3) {
            writer.literalRun(s + anchor, literals);
            anchor = pos;
            literals = 0;
        }
        writer.match(s + anchor, literals, length, pos - ref);
        const std::size_t matchEnd = pos + length;
        // Indexes the positions the match skips, so later data can refer into it.
        for (std::size_t i = pos + 1; i + 4 <= n && i < matchEnd; ++i) {
            table[(load32(s + i) * 2654435761u) >> (32 - kHashBits)] = static_cast<std::int32_t>(i);
        }
        pos = anchor = matchEnd;
    }
    // Sends whatever follows the last match; empty input yields just the end opcode.
    writer.literalRun(s + anchor, n - anchor);
    writer.endOfStream();
}

}  // namespace tavelo::compression::lzvn
