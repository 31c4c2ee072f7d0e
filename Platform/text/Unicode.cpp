/*
 * Trims, splits, checks, converts and compares UTF-8 text. Functions that cut a piece out of their
 * input walk its bytes and return views into the caller's buffer, so that buffer must outlive the
 * result. Case mapping, diacritic removal and normalisation go through ICU's UTF-16 strings and
 * back, with a shortcut for ASCII input that skips the conversion. Decoding of numeric references
 * and the Latin-1 fallback build their UTF-8 by hand, byte by byte. Nothing here keeps mutable
 * state between calls.
 */
#include "Platform/text/Unicode.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/IcuString.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tavelo::text {

bool isWhitespace(char32_t c) {
    // ICU classes the tab as a control character, not a space separator, so it needs its own test.
    // The no-break space U+00A0 is a space separator and counts.
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters by category, so the separator test below would miss them.
    if ((c >= 0x09 && c <= 0x0d) || c == 0x85) return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

namespace {

// Narrows [begin, end) from both sides without copying. An ill-formed sequence decodes to a
// negative value and stops the trimming, so such bytes stay in the result.
template <typename Predicate>
std::string_view trimBy(std::string_view text, Predicate inSet) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !inSet(static_cast<char32_t>(c))) break;
        // Committed only once the character is known to be in the set; `next` may already be past
        // one that must stay.
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // `begin` is the lower bound, so the backward step can't re-enter the trimmed front. For
        // the bytes 20 C3 A9 20, begin is 1 and end drops from 4 to 3, leaving the two bytes of
        // "é".
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !inSet(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// ICU owns these shared instances: callers borrow the reference and must not delete it.
const icu::Normalizer2& normalizer(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n =
        composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU normalizer unavailable");
    return *n;
}

icu::UnicodeString normalized(const icu::UnicodeString& text, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(composed).normalize(text, status);
    // A failed normalisation hands back the input unchanged, whereas a missing normaliser throws
    // above.
    return U_SUCCESS(status) ? out : text;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    return trimBy(text, [](char32_t c) { return isWhitespaceOrNewline(c); });
}

std::string_view trimmedBy(std::string_view text, const std::function<bool(char32_t)>& inSet) {
    return trimBy(text, inSet);
}

bool isAlphanumeric(char32_t c) {
    // One bit per general category, so a single test covers all three groups. Marks are included
    // so that a decomposed "é" (e + U+0301) doesn't break a word in two.
    const auto mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

bool containsAlphanumeric(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && isAlphanumeric(static_cast<char32_t>(c))) return true;
    }
    return false;
}

std::vector<std::string_view> splitBy(std::string_view text, const std::function<bool(char32_t)>& separator) {
    std::vector<std::string_view> pieces;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t start = 0;
    for (int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the character, so its start is kept: a piece ends at `at` and the
        // next begins at i. With comma and space as separators, "a, b" gives "a" at the comma,
        // nothing at the space because at == start == 2, and "b" after the loop. The pieces point
        // into `text`; localizedWordPrefixMatch relies on that to compute their offsets.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed sequence stays inside its piece.
        if (c >= 0 && separator(static_cast<char32_t>(c))) {
            if (at > start) pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = i;
        }
    }
    if (length > start) pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length - start)));
    return pieces;
}

std::string_view trimmedWhitespace(std::string_view text) {
    return trimBy(text, [](char32_t c) { return isWhitespace(c); });
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view trimmedAsciiWhitespace(std::string_view text) {
    constexpr std::string_view ascii = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(ascii);
    // An empty view at the end of the input rather than a default one, so its pointer still lies
    // in the caller's buffer.
    if (begin == std::string_view::npos) return text.substr(text.size());
    // The last search can't fail, since a kept character was just found. For "\t ab\r\n", begin is
    // 2 and the last kept index 3, so the length is 2.
    return text.substr(begin, text.find_last_not_of(ascii) - begin + 1);
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // The allowed range of the second byte; some lead bytes narrow it below. E0 9F BF fails
        // because 9F is below A0.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            // Stray continuation bytes, the leads C0 and C1 (which could only start overlong
            // forms) and F5 to FF.
            return false;
        }
        // Must precede the reads below, which would run past the end on a sequence cut short.
        if (n - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // The top two bits go into the lead byte, the low six into the continuation: E9 ("é")
            // becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf8OrLatin1(std::string_view bytes) {
    // UTF-8 has to be tried first, because every byte string can be read as Latin-1 and that
    // reading would never fail.
    return isValidUtf8(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
}

namespace {

// Expects a code point up to U+10FFFF that is no surrogate, which numericReference ensures. U+2013
// takes the three-byte branch and gives E2 80 93.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Returns -1 for anything that isn't a digit of the base, which ends the caller's digit run.
int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character of a reference starting at text[0] == '&' and the reference's
// length; nothing when it is not a valid numeric reference.
std::optional<std::pair<char32_t, std::size_t>> numericReference(std::string_view text) {
    // The shortest reference, such as "&#9;", has four bytes; the check also keeps text[2] in
    // range.
    if (text.size() < 4 || text[1] != '#') return std::nullopt;
    const bool hex = text[2] == 'x' || text[2] == 'X';
    std::size_t i = hex ? 3 : 2;
    const std::size_t digitsStart = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], hex);
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) return std::nullopt;  // out of range (and no overflow below)
    }
    // "&#x;" stops here for want of digits, and a run that reaches the end of the text for want of
    // the semicolon.
    if (i == digitsStart || i >= text.size() || text[i] != ';') return std::nullopt;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    // For "&#x2013;" the value grows 2, 0x20, 0x201, 0x2013; i stops at 7 on the semicolon, so the
    // length is 8.
    return std::pair{static_cast<char32_t>(value), i + 1};
}

}  // namespace

std::string decodingNumericCharacterReferences(std::string_view text) {
    std::string out;
    // Enough for the whole result: a reference takes at least four bytes and a character at most
    // four.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        if (auto reference = numericReference(text.substr(amp))) {
            appendUtf8(out, reference->first);
            // Continues after the reference, so decoded text isn't scanned again: "&#38;#65;"
            // yields "&#65;", not "A".
            i = amp + reference->second;
        } else {
            out.push_back('&');
            // Only the ampersand is passed over, so a reference right behind it is still found:
            // "&&#65;" yields "&A".
            i = amp + 1;
        }
    }
    return out;
}

std::string lowercased(std::string_view text) {
    if (detail::isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = detail::toIcu(text);
    // The root locale keeps the result independent of the user's settings; Turkish rules would
    // turn "I" into a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    return detail::toUtf8(u);
}

std::string uppercased(std::string_view text) {
    if (detail::isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString u = detail::toIcu(text);
    u.toUpper(icu::Locale::getRoot());
    return detail::toUtf8(u);
}

std::string foldingDiacritics(std::string_view text) {
    if (detail::isAscii(text)) return std::string(text);
    // Decomposition splits "é" into e + U+0301, which lets the loop drop the mark alone. Letters
    // without a decomposition, such as "ø", pass through unchanged.
    icu::UnicodeString decomposed = normalized(detail::toIcu(text), false);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        // One or two UTF-16 units, so that a surrogate pair is stepped over whole.
        i += U16_LENGTH(c);
    }
    // Recomposing also rejoins what decomposition split without any mark being dropped, such as
    // Hangul syllables.
    return detail::toUtf8(normalized(kept, true));
}

std::string nfc(std::string_view text) {
    if (detail::isAscii(text)) return std::string(text);
    return detail::toUtf8(normalized(detail::toIcu(text), true));
}

std::string nfd(std::string_view text) {
    if (detail::isAscii(text)) return std::string(text);
    return detail::toUtf8(normalized(detail::toIcu(text), false));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Normalisation leaves ASCII as it is, so two ASCII texts with different bytes can't be
    // equivalent.
    if (detail::isAscii(a) && detail::isAscii(b)) return false;
    return normalized(detail::toIcu(a), false) == normalized(detail::toIcu(b), false);
}

std::string_view truncatedToBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // The return above guarantees text.size() > maxBytes, so text[maxBytes] is readable in the
    // fallback.
    std::size_t cut = graphemeBoundaryAtOrBefore(text, maxBytes);
    if (cut == 0) {
        // One cluster longer than the limit: fall back to a code point boundary.
        cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    }
    // May be empty: a precomposed "é" with a limit of 1 backs up from its continuation byte to 0.
    return text.substr(0, cut);
}

std::string replacingControlCharacters(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        // A plain byte test is enough, as UTF-8 never uses bytes below 0x80 inside a longer
        // sequence.
        if (c < 0x20 || c == 0x7f) {
            out[i] = ' ';
        } else if (c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(out[i + 1]) <= 0x9f) {
            // A C1 control is two bytes in UTF-8; one space stands for it.
            out.replace(i, 2, " ");
        }
    }
    return out;
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

// Without fragments the answer is false; an empty fragment occurs in every text.
bool containsAny(std::string_view text, std::span<const std::string_view> fragments) {
    for (auto fragment : fragments)
        if (text.find(fragment) != std::string_view::npos) return true;
    return false;
}

}  // namespace tavelo::text
