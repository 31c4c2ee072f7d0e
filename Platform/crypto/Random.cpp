/*
 * Draws random bytes from OpenSSL's generator; randomBytes returns nothing rather than a partly
 * filled buffer.
 */
#include "Platform/crypto/Random.h"

#include <openssl/rand.h>

#include <climits>

namespace tavelo::crypto {

bool fillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_bytes takes an int count, so a larger buffer is filled in several pieces.
        std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) return false;
        done += chunk;
    }
    return true;
}

std::optional<Bytes> randomBytes(std::size_t count) {
    Bytes out(count);
    if (!fillRandom(out)) return std::nullopt;
    return out;
}

}  // namespace tavelo::crypto
