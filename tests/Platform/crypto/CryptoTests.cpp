/*
 * Checks the crypto wrappers in two directions: known inputs must give published outputs, and
 * malformed or altered inputs must be refused. Vectors are kept as hex text; hex() turns them into
 * bytes on the way in, and toHex() turns results back so that a mismatch prints readably. Failures
 * arrive as empty optionals, so tests assert on the optional before reading most results. The
 * tests share constants and the table from gcmCases(), but no mutable state, so they can run in
 * any order.
 */
#include "Platform/crypto/AesGcm.h"
#include "Platform/crypto/Hkdf.h"
#include "Platform/crypto/Random.h"
#include "Platform/crypto/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tavelo::crypto {
namespace {

// A literal that does not parse marks the running test as failed and prints the text, then carries
// on with empty bytes. EXPECT is needed here because gtest's ASSERT macros cannot return from a
// function with a non-void result.
Bytes hex(std::string_view text) {
    auto bytes = fromHex(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

// Both ends are included, so range(0x00, 0x0c) gives 13 bytes. The counter is an int because a
// uint8_t would wrap from 255 to 0 and the loop for last = 0xff would not end.
Bytes range(std::uint8_t first, std::uint8_t last) {
    Bytes out;
    for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// --- SHA-256 (FIPS 180 examples) ---

struct ShaCase {
    std::string input;
    std::string digest;
};

TEST(Sha256Test, FipsExamples) {
    // The 56-byte message is a padding edge: with the 0x80 byte and the 8-byte length it needs 65
    // bytes, one more than a block, so padding spills into a second block. The million-byte input
    // runs through many blocks.
    const ShaCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // The label is cut to 20 characters so that a failure does not print a million letters.
        EXPECT_EQ(toHex(Sha256::hash(c.input)), c.digest) << c.input.substr(0, 20);
    }
}

TEST(Sha256Test, IncrementalEqualsOneShotAndRestartsAfterFinalize) {
    std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 hasher;
    // Pieces of 7 bytes do not line up with the 64-byte block, so the hasher has to carry a partly
    // filled block from one update to the next. The 56 bytes take eight updates.
    for (std::size_t i = 0; i < text.size(); i += 7) hasher.update(std::string_view(text).substr(i, 7));
    EXPECT_EQ(toHex(hasher.finalize()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // No reset is called in between: the digest of "abc" matches only if finalize() left the
    // hasher in its starting state.
    hasher.update(std::string_view("abc"));
    EXPECT_EQ(toHex(hasher.finalize()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HexTest, RoundTripAndRejects) {
    // Upper and lower case are both read, but output is lower case, which is why the expected
    // strings here are written that way.
    EXPECT_EQ(toHex(hex("00FFa5")), "00ffa5");
    EXPECT_FALSE(fromHex("abc"));
    EXPECT_FALSE(fromHex("zz"));
    EXPECT_EQ(fromHex("")->size(), 0u);
}

// --- AES-256-GCM (GCM specification test cases 13 to 16, AES-256) ---

struct GcmCase {
    const char* name;
    std::string key, nonce, plaintext, aad, ciphertext, tag;
};

// Two digits per byte: this is a 32-byte key, and the plaintext and ciphertext below are 64 bytes
// each, four AES blocks.
const std::string kKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const std::string kPlain15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const std::string kCipher15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

// The order matters, since the tamper test picks its case by index 3. That case keeps 120 digits,
// or 60 bytes: three whole blocks and 12 bytes. Its ciphertext is a plain prefix of the longer one
// because GCM encrypts with a counter keystream; the tag differs, as it also covers the length and
// the additional data.
std::vector<GcmCase> gcmCases() {
    return {
        {"empty", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"zero block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
         "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"four blocks", kKey15, "cafebabefacedbaddecaf888", kPlain15, "", kCipher15, "b094dac5d93471bdec1a502270e3cc6c"},
        {"partial block with aad", kKey15, "cafebabefacedbaddecaf888", kPlain15.substr(0, 120),
         "feedfacedeadbeeffeedfacedeadbeefabaddad2", kCipher15.substr(0, 120), "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
}

TEST(AesGcmTest, KnownVectorsSealAndOpen) {
    for (const auto& c : gcmCases()) {
        SCOPED_TRACE(c.name);
        auto box = AesGcm::sealWithNonce(hex(c.plaintext), hex(c.key), hex(c.nonce), hex(c.aad));
        ASSERT_TRUE(box);
        EXPECT_EQ(toHex(box->ciphertext), c.ciphertext);
        EXPECT_EQ(toHex(box->tag), c.tag);
        EXPECT_EQ(toHex(box->nonce), c.nonce);

        // The box is rebuilt from the table instead of reusing the sealed one, so an error shared
        // by sealing and opening cannot cancel itself out.
        auto opened = AesGcm::open({hex(c.nonce), hex(c.ciphertext), hex(c.tag)}, hex(c.key), hex(c.aad));
        ASSERT_TRUE(opened);
        EXPECT_EQ(toHex(*opened), c.plaintext);
    }
}

TEST(AesGcmTest, AnyFlippedByteOrWrongInputFailsToOpen) {
    // This case has data in every field, including the additional data, so each of them can be
    // altered below.
    const auto c = gcmCases()[3];
    const AesGcm::SealedBox good{hex(c.nonce), hex(c.ciphertext), hex(c.tag)};
    const Bytes key = hex(c.key);
    const Bytes aad = hex(c.aad);
    // The untouched box must open first; otherwise the refusals below could come from a broken
    // setup.
    ASSERT_TRUE(AesGcm::open(good, key, aad));

    // The member pointer lets one loop serve all three fields. Each attempt starts from a fresh
    // copy of the good box, so exactly one bit is wrong: the lowest, then the highest, of each
    // byte. For the 16-byte tag that makes 32 attempts.
    auto flipEach = [&](Bytes AesGcm::SealedBox::*field, const char* what) {
        for (std::size_t i = 0; i < (good.*field).size(); ++i) {
            for (std::uint8_t bit : {0x01, 0x80}) {
                AesGcm::SealedBox box = good;
                (box.*field)[i] ^= bit;
                EXPECT_FALSE(AesGcm::open(box, key, aad)) << what << " byte " << i;
            }
        }
    };
    flipEach(&AesGcm::SealedBox::tag, "tag");
    flipEach(&AesGcm::SealedBox::nonce, "nonce");
    flipEach(&AesGcm::SealedBox::ciphertext, "ciphertext");

    struct Tamper {
        const char* what;
        AesGcm::SealedBox box;
        Bytes key;
        Bytes aad;
    };
    Bytes otherKey = key;
    // Index 31 is the last byte of the key, so a key compared or loaded only in part would show
    // up.
    otherKey[31] ^= 1;
    Bytes otherAad = aad;
    otherAad[0] ^= 1;
    AesGcm::SealedBox truncated = good;
    truncated.ciphertext.pop_back();
    AesGcm::SealedBox extended = good;
    extended.ciphertext.push_back(0);
    AesGcm::SealedBox shortTag = good;
    // A 15-byte prefix of the right tag must not be accepted as a shorter tag.
    shortTag.tag.pop_back();
    AesGcm::SealedBox longNonce = good;
    longNonce.nonce.push_back(0);
    const Tamper table[] = {
        {"other key", good, otherKey, aad},
        {"short key", good, Bytes(key.begin(), key.end() - 1), aad},
        {"other aad", good, key, otherAad},
        {"missing aad", good, key, {}},
        {"ciphertext cut", truncated, key, aad},
        {"ciphertext extended", extended, key, aad},
        {"short tag", shortTag, key, aad},
        {"long nonce", longNonce, key, aad},
        {"empty box", {}, key, aad},
    };
    for (const auto& t : table) EXPECT_FALSE(AesGcm::open(t.box, t.key, t.aad)) << t.what;
}

TEST(AesGcmTest, RandomNonceSealRoundTripsThroughCombinedForm) {
    Bytes key = *randomBytes(AesGcm::keySize);
    std::string message = "stations and settings";
    auto first = AesGcm::seal(bytesOf(message), key);
    auto second = AesGcm::seal(bytesOf(message), key);
    ASSERT_TRUE(first && second);
    // Both calls use the same key and message, so only the nonce can differ. Repeating a nonce
    // under one GCM key exposes relations between plaintexts and undermines the tag.
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_EQ(first->ciphertext.size(), message.size());

    Bytes combined = first->combined();
    // With the 12-byte nonce and 16-byte tag of the vectors above, the 21-byte message gives 12 +
    // 21 + 16 = 49 bytes.
    ASSERT_EQ(combined.size(), AesGcm::nonceSize + message.size() + AesGcm::tagSize);
    auto parsed = AesGcm::SealedBox::fromCombined(combined);
    ASSERT_TRUE(parsed);
    auto opened = AesGcm::open(*parsed, key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), message);

    // One byte less than a nonce and a tag cannot be split, even for an empty message.
    EXPECT_FALSE(AesGcm::SealedBox::fromCombined(Bytes(AesGcm::nonceSize + AesGcm::tagSize - 1)));
    // Sixteen bytes would be a valid AES-128 key, but only the 32-byte size is accepted.
    EXPECT_FALSE(AesGcm::seal(bytesOf(message), Bytes(16)));
    EXPECT_FALSE(AesGcm::sealWithNonce(bytesOf(message), key, Bytes(16)));
}

// --- HKDF-SHA256 (RFC 5869 test cases 1 to 3) ---

TEST(HkdfTest, Rfc5869Cases) {
    struct Case {
        Bytes ikm, salt, info;
        std::size_t length;
        std::string okm;
    };
    // The lengths are not multiples of the 32-byte hash: 42 takes two expansion blocks and 82
    // takes three, with the last one cut short.
    const Case cases[] = {
        {Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto okm = hkdfSha256(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(okm);
        EXPECT_EQ(toHex(*okm), c.okm);
    }
}

TEST(HkdfTest, LengthBounds) {
    Bytes ikm(22, 0x0b);
    EXPECT_FALSE(hkdfSha256(ikm, {}, {}, 0));
    // HKDF numbers its blocks with a single byte, so 255 blocks of 32 bytes, 8160 in all, is the
    // limit; 8161 must fail rather than wrap the counter.
    EXPECT_FALSE(hkdfSha256(ikm, {}, {}, 255 * 32 + 1));
    auto longest = hkdfSha256(ikm, {}, {}, 255 * 32);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), 255u * 32u);
    // A shorter output is a prefix of a longer one.
    EXPECT_TRUE(std::equal(longest->begin(), longest->begin() + 32, hkdfSha256(ikm, {}, {}, 32)->begin()));
}

TEST(RandomTest, DistinctFilledBuffers) {
    std::set<Bytes> seen;
    for (int i = 0; i < 8; ++i) {
        auto bytes = randomBytes(16);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 16u);
        seen.insert(*bytes);
    }
    // The set drops duplicates, so eight entries mean that no two buffers were equal; buffers left
    // unfilled with the same content would collapse into one.
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_TRUE(randomBytes(0)->empty());
}

}  // namespace
}  // namespace tavelo::crypto
