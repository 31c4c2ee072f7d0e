// The sealed container of backup files and its key.

#include "Tavelo/favorites/BackupService.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/crypto/AesGcm.h"
#include "Platform/crypto/Hkdf.h"

#include <algorithm>

#if !defined(TAVELO_BACKUP_KEY_MATERIAL_HEX) || !defined(TAVELO_BACKUP_KEY_SALT_HEX) || !defined(TAVELO_BACKUP_KEY_INFO_HEX)
#error "The backup key inputs come from the build configuration (Tavelo/favorites/BackupKey.cmake)"
#endif

namespace tavelo {

// Derives the key anew on each call, and gives nothing when one of the three inputs is no valid
// hex. seal and open must arrive at the same key, so a change to any input makes files sealed
// earlier unreadable.
std::optional<BackupService::Bytes> BackupService::backupKey() {
    const auto material = crypto::fromHex(TAVELO_BACKUP_KEY_MATERIAL_HEX);
    const auto salt = crypto::fromHex(TAVELO_BACKUP_KEY_SALT_HEX);
    const auto info = crypto::fromHex(TAVELO_BACKUP_KEY_INFO_HEX);
    if (!material || !salt || !info) return std::nullopt;
    return crypto::hkdfSha256(*material, *salt, *info, crypto::AesGcm::keySize);
}

std::optional<BackupService::Bytes> BackupService::seal(ByteView compressedDocument) {
    const auto key = backupKey();
    if (!key) return std::nullopt;
    const auto box = crypto::AesGcm::seal(compressedDocument, *key);
    // open finds the parts by fixed lengths, so a nonce or tag of another size would give a file
    // that cannot be taken apart again.
    if (!box || box->nonce.size() != kNonceSize || box->tag.size() != kTagSize) return std::nullopt;
    Bytes out;
    out.reserve(box->ciphertext.size() + kOverhead);
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    out.insert(out.end(), box->nonce.begin(), box->nonce.end());
    out.insert(out.end(), box->ciphertext.begin(), box->ciphertext.end());
    out.insert(out.end(), box->tag.begin(), box->tag.end());
    return out;
}

std::optional<BackupService::Bytes> BackupService::open(ByteView file) {
    // This must come before the slicing below, which relies on kOverhead covering the magic, nonce
    // and tag. A file of exactly that size has no ciphertext and is refused too.
    if (file.size() <= kOverhead) return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) return std::nullopt;
    crypto::AesGcm::SealedBox box;
    box.nonce.assign(file.begin() + kMagic.size(), file.begin() + kMagic.size() + kNonceSize);
    box.ciphertext.assign(file.begin() + kMagic.size() + kNonceSize, file.end() - kTagSize);
    box.tag.assign(file.end() - kTagSize, file.end());
    const auto key = backupKey();
    if (!key) return std::nullopt;
    // AES-GCM verifies the tag, so a changed ciphertext or a different key gives no plaintext.
    return crypto::AesGcm::open(box, *key);
}

std::optional<std::string> BackupService::documentText(ByteView file, const Limits& limits) {
    if (file.size() > limits.maxFileBytes) return std::nullopt;
    const auto opened = open(file);
    // A file that open refuses is tried as bare LZFSE data, so an unsealed compressed document can
    // be read as well. The view points into opened or file, and both must outlive the decoding.
    const ByteView payload = opened ? ByteView(*opened) : file;
    // The limit applies to the inflated size, since a small file can expand to a very large
    // document.
    const auto decoded = compression::lzfseDecode(payload, limits.maxDocumentBytes);
    if (!decoded.ok()) return std::nullopt;
    return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

}  // namespace tavelo
