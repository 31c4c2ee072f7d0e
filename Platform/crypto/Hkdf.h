#pragma once

#include "Platform/crypto/Bytes.h"

namespace tavelo::crypto {

// HKDF extract-and-expand (RFC 5869) over SHA-256. Nothing when `length` is 0 or
// above 255 × 32 bytes, or when the library fails.
std::optional<Bytes> hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

}  // namespace tavelo::crypto
