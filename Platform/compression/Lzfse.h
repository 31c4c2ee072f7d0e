// LZFSE streams: a sequence of blocks (raw "bvx-", LZVN "bvxn", LZFSE "bvx1"
// and "bvx2"), ended by "bvx$". Matches may reach back into earlier blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavelo::compression {

enum class LzfseError {
    truncated,    // the input ends before the end-of-stream block
    badMagic,     // a block starts with no known block magic
    corrupt,      // a block's header or payload is inconsistent
    outputLimit,  // the output would exceed the caller's cap
};

std::string_view describe(LzfseError error);

struct LzfseResult {
    std::vector<std::uint8_t> bytes;
    std::optional<LzfseError> error;

    bool ok() const { return !error.has_value(); }
};

// Decodes a whole stream. Fails without producing more than `maxOutput`
// bytes; bytes after the end-of-stream block are ignored.
LzfseResult lzfseDecode(std::span<const std::uint8_t> input, std::size_t maxOutput);

// Compresses `input` into a stream: LZVN for small inputs, LZFSE blocks
// otherwise, raw blocks where compression would not shrink the data.
LzfseResult lzfseEncode(std::span<const std::uint8_t> input,
                        std::size_t maxOutput = std::numeric_limits<std::size_t>::max());

}  // namespace tavelo::compression
