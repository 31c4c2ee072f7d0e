#pragma once

#include "Platform/crypto/Bytes.h"

namespace tavelo::crypto {

// Fills the buffer from the system's cryptographic generator; false when it cannot.
[[nodiscard]] bool fillRandom(std::span<std::uint8_t> out);

// `count` cryptographically random bytes, or nothing when the generator fails.
std::optional<Bytes> randomBytes(std::size_t count);

}  // namespace tavelo::crypto
