#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without its terminator.
inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lower-case hexadecimal, two digits per byte, no separators.
std::string toHex(ByteView bytes);

// Accepts upper- or lower-case digits; an odd length or any other character gives nothing.
std::optional<Bytes> fromHex(std::string_view hex);

}  // namespace tavelo::crypto
