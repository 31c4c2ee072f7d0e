/*
 * Turns free text into the forms the catalog compares: folded index text, full-text expressions,
 * country codes, tag words and station identifiers. Search expressions are built on
 * foldedForIndex(), so a query meets the index with the same letters. Tag words come out of
 * cleanedTag() in lower case, which is what the blocked-word table expects. The functions keep no
 * state between calls.
 */
#include "Tavelo/catalog/CatalogText.h"

#include "Platform/crypto/Sha256.h"
#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tavelo::catalog {

namespace {

struct LetterFold {
    std::string_view letter;
    std::string_view replacement;
};

constexpr std::array<LetterFold, 15> kSpecialLetterFolds{{
    {"\u0142", "l"},  {"\u0141", "L"},  {"\u0111", "d"},  {"\u0110", "D"},  {"\u00F8", "o"},
    {"\u00D8", "O"},  {"\u00F0", "d"},  {"\u00D0", "D"},  {"\u00DF", "ss"}, {"\u00E6", "ae"},
    {"\u00C6", "AE"}, {"\u0153", "oe"}, {"\u0152", "OE"}, {"\u00FE", "th"}, {"\u00DE", "Th"},
}};

// Some words appear with and without their accent, such as música and musica, because the
// comparison treats those as different words. Entries are lower-case and must stay so.
constexpr std::array<std::string_view, 63> kBlockedTagWords{
    "&",        "and",     "del",      "dj",       "en",        "de",         "e",         "fm",
    "grupo",    "la",      "merino",   "moi",      "radio",     "the",        "y",         "music",
    "musica",   "música",  "estación", "america",  "américa",   "latinoamérica", "norteamérica",
    "inglés",   "mexicana", "mexico",  "méxico",   "english",   "spanish",    "español",   "german",
    "french",   "chinese", "russian",  "greek",    "portuguese", "italian",   "dutch",     "polish",
    "turkish",  "romanian", "arabic",  "hindi",    "serbian",   "filipino",   "indonesian", "hungarian",
    "tamil",    "croatian", "czech",   "ukrainian", "bulgarian", "swedish",   "danish",    "japanese",
    "korean",   "norwegian", "hebrew", "thai",     "lithuanian", "finnish",   "slovak",    "slovenian",
};

bool isTagPunctuation(char32_t c) {
    static constexpr std::u32string_view kSet = U"\"'.,;:()[]{}";
    return text::isWhitespaceOrNewline(c) || kSet.find(c) != std::u32string_view::npos;
}

}  // namespace

std::string foldSpecialLetters(std::string_view text) {
    std::string out;
    // Enough for any result: a replacement is one or two bytes and stands for a two-byte letter.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        // Every letter of the table is two bytes long in UTF-8.
        if (static_cast<unsigned char>(text[i]) >= 0xC3 && i + 1 < text.size()) {
            // The table's letters start with byte 0xC3, 0xC4 or 0xC5. Continuation bytes, 0x80 to
            // 0xBF, fail the test above, so a match cannot begin inside a letter.
            const std::string_view two = text.substr(i, 2);
            for (const auto& fold : kSpecialLetterFolds) {
                if (fold.letter == two) {
                    out += fold.replacement;
                    i += 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string foldedForIndex(std::string_view text) { return text::lowercased(foldSpecialLetters(text)); }

std::string ftsQuery(std::string_view text) {
    const std::string folded = foldedForIndex(text);
    std::string expression;
    // AC/DC live becomes "ac"* "dc"* "live"*: the slash and the space merely separate the terms.
    for (std::string_view piece : text::splitBy(folded, [](char32_t c) { return !text::isAlphanumeric(c); })) {
        if (!expression.empty()) expression += ' ';
        expression += '"';
        // A piece holds only letters, marks and digits (and ill-formed bytes): no quote.
        for (char c : piece) {
            if (c == '"') expression += '"';
            expression += c;
        }
        expression += "\"*";
    }
    return expression;
}

std::optional<std::string> normalizedCountryCode(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    std::string upper(text::trimmed(*code));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.empty()) return std::nullopt;
    return upper;
}

// Only the ends are trimmed: (Rock), becomes rock, while top.40 keeps its dot.
std::string cleanedTag(std::string_view tag) { return text::lowercased(text::trimmedBy(tag, isTagPunctuation)); }

std::vector<std::string> splitTagWords(std::string_view text) {
    std::vector<std::string> words;
    // Pop, Rock gives pop and rock, but pop,rock has no white space and stays one word. A lone
    // comma is trimmed to nothing and dropped.
    for (std::string_view piece : text::splitBy(text, text::isWhitespaceOrNewline)) {
        std::string word = cleanedTag(piece);
        if (!word.empty()) words.push_back(std::move(word));
    }
    return words;
}

bool isBlockedTagWord(std::string_view word) {
    return std::any_of(kBlockedTagWords.begin(), kBlockedTagWords.end(),
                       [&](std::string_view blocked) { return text::canonicallyEqual(blocked, word); });
}

bool isOfferableTagWord(std::string_view word) {
    if (word.find("://") != std::string_view::npos) return false;
    // Counted in graphemes, so an accented letter made of two code points counts once. 80s passes,
    // uk does not, and --- fails the last test for want of a letter or digit.
    if (text::graphemeCount(word) < 3) return false;
    if (isBlockedTagWord(word)) return false;
    return text::containsAlphanumeric(word);
}

Uuid stationIdentifier(std::string_view text) {
    if (auto parsed = Uuid::parse(text)) return *parsed;
    crypto::Sha256 hash;
    // The prefix is part of each derived identifier: changing it would give the same rows new
    // ones.
    hash.update(std::string_view("tavelo-catalog-station:"));
    hash.update(text);
    const crypto::Sha256Digest digest = hash.finalize();
    // The first 16 of the digest's 32 bytes are kept. Two of them then give up six bits in all to
    // mark version and variant, so 0x3C at index 6 becomes 0x8C.
    Uuid::Bytes bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8: name-based, own hash
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string lowercaseUuidText(const Uuid& id) { return text::lowercased(id.uuidString()); }

}  // namespace tavelo::catalog
