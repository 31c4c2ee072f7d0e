// Block magics and header layouts of LZFSE streams. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavelo::compression::format {

inline constexpr std::uint32_t kEndOfStreamMagic = 0x24787662;  // "bvx$"
inline constexpr std::uint32_t kRawMagic = 0x2d787662;          // "bvx-"
inline constexpr std::uint32_t kV1Magic = 0x31787662;           // "bvx1"
inline constexpr std::uint32_t kV2Magic = 0x32787662;           // "bvx2"
inline constexpr std::uint32_t kLzvnMagic = 0x6e787662;         // "bvxn"

inline constexpr std::size_t kRawHeaderSize = 8;    // magic, raw size
inline constexpr std::size_t kLzvnHeaderSize = 12;  // magic, raw size, payload size
inline constexpr std::size_t kV2FixedHeaderSize = 32;

// "bvx1" headers are the plain little-endian record, frequency tables as
// 16-bit words, padded to a multiple of 4 bytes.
namespace v1 {
inline constexpr std::size_t kRawBytes = 4;
inline constexpr std::size_t kPayloadBytes = 8;
inline constexpr std::size_t kLiterals = 12;
inline constexpr std::size_t kMatches = 16;
inline constexpr std::size_t kLiteralPayloadBytes = 20;
inline constexpr std::size_t kLmdPayloadBytes = 24;
inline constexpr std::size_t kLiteralBits = 28;
inline constexpr std::size_t kLiteralStates = 32;  // four 16-bit states
inline constexpr std::size_t kLmdBits = 40;
inline constexpr std::size_t kLState = 44;
inline constexpr std::size_t kMState = 46;
inline constexpr std::size_t kDState = 48;
inline constexpr std::size_t kFrequencies = 50;  // L, M, D, literal tables in turn
inline constexpr std::size_t kHeaderSize = 772;
}  // namespace v1

// Bytes past a block the decoder's wild copies may write to.
inline constexpr std::size_t kCopySlack = 32;

// Upper bound of the output of an LZVN payload byte (a 2-byte opcode copying
// 271 bytes), used to refuse absurd sizes before allocating.
inline constexpr std::size_t kLzvnMaxExpansion = 136;

}  // namespace tavelo::compression::format
