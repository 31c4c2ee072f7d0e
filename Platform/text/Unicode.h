#pragma once

// Unicode helpers over UTF-8 texts. Texts that are not well-formed UTF-8 are read
// with U+FFFD in place of each ill-formed sequence wherever a function builds a new
// text; functions that give a piece of their input keep its bytes as they were.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::text {

// Whitespace: the space separators (Zs) and the tab.
bool isWhitespace(char32_t c);
// Whitespace and newlines: all separators (Z*), U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);

// Removes whitespace and newlines at both ends.
std::string_view trimmed(std::string_view text);
// Empty after trimming.
bool isBlank(std::string_view text);
// Removes the characters of the set at both ends.
std::string_view trimmedBy(std::string_view text, const std::function<bool(char32_t)>& inSet);

// Letters, marks and digits (the general categories L*, M* and N*).
bool isAlphanumeric(char32_t c);
bool containsAlphanumeric(std::string_view text);
// The non-empty runs between characters for which `separator` is true, in order.
std::vector<std::string_view> splitBy(std::string_view text, const std::function<bool(char32_t)>& separator);
// Removes whitespace at both ends and keeps line breaks.
std::string_view trimmedWhitespace(std::string_view text);
// Removes only spaces and tabs at both ends (protocol fields: ICY, HLS tags).
std::string_view trimmedSpacesAndTabs(std::string_view text);
// Removes ASCII whitespace (space, tab, CR, LF, VT, FF) at both ends (HTTP fields).
std::string_view trimmedAsciiWhitespace(std::string_view text);

// Whether any of the fragments occurs in the text, byte for byte.
bool containsAny(std::string_view text, std::span<const std::string_view> fragments);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(std::string_view bytes);
// ISO Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);
// The bytes as they are when they are UTF-8, else read as Latin-1 (what servers
// that predate UTF-8 send).
std::string utf8OrLatin1(std::string_view bytes);

// Decimal and hexadecimal numeric character references ("&#8211;", "&#x2013;")
// replaced by their characters, as servers that speak Latin-1 send the rest.
// A lone "&" and invalid references (zero, surrogates, past U+10FFFF, no ";")
// stay as they are.
std::string decodingNumericCharacterReferences(std::string_view text);

// The Unicode default, locale-independent full lower-case mapping.
std::string lowercased(std::string_view text);
// The Unicode default, locale-independent full upper-case mapping ("ß" → "SS").
std::string uppercased(std::string_view text);

// Diacritic-insensitive folding without a locale: canonical decomposition, the
// non-spacing marks removed, then recomposed. Case is kept.
std::string foldingDiacritics(std::string_view text);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// Canonical equivalence: equal after normalisation ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The longest prefix of at most `maxBytes` bytes that ends on a character boundary
// (an extended grapheme cluster, or a code point when a single cluster is longer
// than the limit). Bounds outside texts before costlier work.
std::string_view truncatedToBytes(std::string_view text, std::size_t maxBytes);

// Each control character (C0 including tab and line breaks, DEL, C1) replaced by
// a space: outside texts that are shown or published carry none.
std::string replacingControlCharacters(std::string_view text);

}  // namespace tavelo::text
