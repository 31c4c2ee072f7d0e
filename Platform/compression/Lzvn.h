// LZVN, the byte-oriented codec LZFSE streams use for small blocks. Internal
// to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavelo::compression::lzvn {

// Decodes one block payload into exactly [dst, dstEnd). Matches may reach back
// to `outBegin`, the start of the whole output. False on any inconsistency,
// including a payload that does not end with its end-of-stream opcode.
bool decode(std::span<const std::uint8_t> payload, const std::uint8_t* outBegin, std::uint8_t* dst,
            std::uint8_t* dstEnd);

// Appends the LZVN payload (end-of-stream opcode included) of `input`.
void encode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

}  // namespace tavelo::compression::lzvn
