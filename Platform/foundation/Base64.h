#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::foundation {

// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding).
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view text);

// Strict decoding: padding required, no whitespace, no other characters, and
// unused trailing bits must be zero. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tavelo::foundation
