#pragma once

#include "Platform/crypto/Bytes.h"

namespace tavelo::crypto {

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. Every failure, a wrong key,
// nonce or tag size included, gives nothing; nothing throws.
class AesGcm {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    struct SealedBox {
        Bytes nonce;
        Bytes ciphertext;  // as long as the plaintext
        Bytes tag;

        // nonce, ciphertext and tag in one run of bytes.
        Bytes combined() const;
        // Splits a combined run; nothing when it is shorter than a nonce and a tag.
        static std::optional<SealedBox> fromCombined(ByteView combined);
    };

    // Seals under a fresh random nonce.
    static std::optional<SealedBox> seal(ByteView plaintext, ByteView key, ByteView aad = {});
    // Seals under the caller's nonce; a nonce must never be used twice with one key.
    static std::optional<SealedBox> sealWithNonce(ByteView plaintext, ByteView key, ByteView nonce,
                                                  ByteView aad = {});
    // Checks the tag and decrypts; nothing when the key, nonce, ciphertext, tag or aad differ.
    static std::optional<Bytes> open(const SealedBox& box, ByteView key, ByteView aad = {});
};

}  // namespace tavelo::crypto
