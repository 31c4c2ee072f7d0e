/*
 * Seals and opens messages with AES-256-GCM through OpenSSL's EVP interface. seal draws a nonce
 * and passes it to sealWithNonce, and open reverses the result. Both feed the additional data and
 * then the text through inPieces, on a context that lives for one call. combined and fromCombined
 * turn a box into one run of bytes and back without checking its authenticity, which is left to
 * open.
 */
#include "Platform/crypto/AesGcm.h"

#include "Platform/crypto/Random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace tavelo::crypto {

namespace {

// Lets the early returns below release the context without cleanup code of their own.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP takes int lengths, so long inputs go through in pieces.
template <typename Update>
bool inPieces(ByteView in, std::uint8_t* out, Update update) {
    // A null `out` makes EVP take the input as additional data. Empty input makes no update call,
    // so the possibly null pointer of an empty output buffer is never mistaken for that.
    std::size_t done = 0;
    while (done < in.size()) {
        int chunk = static_cast<int>(std::min<std::size_t>(in.size() - done, INT_MAX / 2));
        int written = 0;
        if (!update(out ? out + done : nullptr, &written, in.data() + done, chunk)) return false;
        // GCM gives one output byte per input byte; any other count would put the next piece at
        // the wrong offset.
        if (out && written != chunk) return false;
        done += static_cast<std::size_t>(chunk);
    }
    return true;
}

// EVP receives the key and nonce as bare pointers and reads fixed lengths, so sizes must be
// checked before initialisation.
bool sizesValid(ByteView key, ByteView nonce) {
    return key.size() == AesGcm::keySize && nonce.size() == AesGcm::nonceSize;
}

}  // namespace

Bytes AesGcm::SealedBox::combined() const {
    Bytes out;
    out.reserve(nonce.size() + ciphertext.size() + tag.size());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

std::optional<AesGcm::SealedBox> AesGcm::SealedBox::fromCombined(ByteView combined) {
    // Keeps the iterators below from crossing. Exactly 28 bytes is accepted and gives an empty
    // ciphertext.
    if (combined.size() < nonceSize + tagSize) return std::nullopt;
    SealedBox box;
    box.nonce.assign(combined.begin(), combined.begin() + nonceSize);
    box.ciphertext.assign(combined.begin() + nonceSize, combined.end() - tagSize);
    box.tag.assign(combined.end() - tagSize, combined.end());
    return box;
}

std::optional<AesGcm::SealedBox> AesGcm::seal(ByteView plaintext, ByteView key, ByteView aad) {
    std::uint8_t nonce[nonceSize];
    // Without random bytes nothing is sealed, as the nonce would be unset.
    if (!fillRandom(nonce)) return std::nullopt;
    return sealWithNonce(plaintext, key, nonce, aad);
}

std::optional<AesGcm::SealedBox> AesGcm::sealWithNonce(ByteView plaintext, ByteView key, ByteView nonce,
                                                       ByteView aad) {
    if (!sizesValid(key, nonce)) return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;

    auto update = [&](std::uint8_t* out, int* written, const std::uint8_t* in, int length) {
        return EVP_EncryptUpdate(ctx.get(), out, written, in, length) == 1;
    };
    SealedBox box;
    box.nonce.assign(nonce.begin(), nonce.end());
    box.ciphertext.resize(plaintext.size());
    // GCM needs all additional data before the first byte of text, which the order of these two
    // calls ensures.
    if (!inPieces(aad, nullptr, update) || !inPieces(plaintext, box.ciphertext.data(), update)) return std::nullopt;
    int finalLength = 0;
    // GCM has no padding, so the final call should produce no bytes; scratch just gives it a valid
    // place to write.
    std::uint8_t scratch[16];
    if (EVP_EncryptFinal_ex(ctx.get(), scratch, &finalLength) != 1 || finalLength != 0) return std::nullopt;
    box.tag.resize(tagSize);
    // The tag can be read only after the final call has completed it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), box.tag.data()) != 1)
        return std::nullopt;
    return box;
}

std::optional<Bytes> AesGcm::open(const SealedBox& box, ByteView key, ByteView aad) {
    // The tag size is checked here because the ctrl call below reads tagSize bytes from it.
    if (!sizesValid(key, box.nonce) || box.tag.size() != tagSize) return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box.nonce.data()) != 1)
        return std::nullopt;

    auto update = [&](std::uint8_t* out, int* written, const std::uint8_t* in, int length) {
        return EVP_DecryptUpdate(ctx.get(), out, written, in, length) == 1;
    };
    Bytes plaintext(box.ciphertext.size());
    Bytes tag = box.tag;  // the ctrl call takes a non-const pointer
    // Decryption fills the buffer before the tag is verified. The expected tag must be set before
    // the final call, which does the comparison.
    bool ok = inPieces(aad, nullptr, update) && inPieces(box.ciphertext, plaintext.data(), update) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag.data()) == 1;
    int finalLength = 0;
    std::uint8_t scratch[16];
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLength) == 1 && finalLength == 0;
    if (!ok) {
        // Unauthenticated plaintext never leaves this function.
        if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace tavelo::crypto
