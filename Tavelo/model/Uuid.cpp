/*
 * Makes random identifiers from the kernel's random source and converts identifiers to and from
 * their 36-character text. Parsing and writing place the dashes alike, so written text parses back
 * to the same bytes.
 */
#include "Tavelo/model/Uuid.h"

#include <cstring>
#include <random>
#include <sys/random.h>

namespace tavelo {

namespace {

// getrandom() may deliver fewer bytes than asked for, so the loop continues after those already
// filled, and a failure leaves only the rest to the fallback.
void fillRandom(std::uint8_t* out, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::getrandom(out + filled, size - filled, 0);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled == size) return;
    // getrandom() is missing or refused: random_device still reads the kernel's pool.
    std::random_device device;
    for (std::size_t i = filled; i < size; ++i) out[i] = static_cast<std::uint8_t>(device());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
    Bytes bytes;
    fillRandom(bytes.data(), bytes.size());
    // The masks keep the random low bits and fix the high ones: 0xA7 becomes 0x47 here, and 0xFF
    // becomes 0xBF below.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length keeps text[i + 1] in range below: the last pair starts at 34.
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isDashPosition(i + 1)) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes, the groups are 4, 2, 2, 2 and 6 long.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0f]);
    }
    return out;
}

}  // namespace tavelo

std::size_t std::hash<tavelo::Uuid>::operator()(const tavelo::Uuid& id) const noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    // Multiplying one half first keeps two equal halves from cancelling out in the xor. The result
    // depends on the machine's byte order, so it suits tables in memory, not storage.
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
