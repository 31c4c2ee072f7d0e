#include "Platform/text/Search.h"

#include "Platform/text/IcuString.h"
#include "Platform/text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace tavelo::text {

namespace {

std::string slowFold(std::string_view text) {
    icu::UnicodeString u = detail::toIcu(foldingDiacritics(text));
    u.foldCase();
    // Folding can bring marks back apart (e.g. U+0130); drop them once more.
    return foldingDiacritics(detail::toUtf8(u));
}

// Folded forms of U+0000…U+024F and of the combining marks U+0300…U+036F,
// which cover the texts of most stations; anything else takes the ICU path.
constexpr char32_t kTableEnd = 0x370;

const std::array<std::string, kTableEnd>& foldTable() {
    static const std::array<std::string, kTableEnd> table = [] {
        std::array<std::string, kTableEnd> t;
        for (char32_t c = 0; c < kTableEnd; ++c) {
            if (c >= 0x250 && c < 0x300) continue;
            if (c >= 0x300) {
                t[c] = u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK ? "" : "\x01";
                continue;
            }
            std::string utf8;
            icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(utf8);
            t[c] = slowFold(utf8);
        }
        return t;
    }();
    return table;
}

// Appends the folded text to out; false when a character needs the full path.
bool fastFold(std::string_view text, std::string& out) {
    const auto& table = foldTable();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || static_cast<char32_t>(c) >= kTableEnd) return false;
        const std::string& folded = table[static_cast<std::size_t>(c)];
        if (folded == "\x01" || (c >= 0x250 && c < 0x300)) return false;
        out += folded;
    }
    return true;
}

void foldInto(std::string_view text, std::string& out) {
    out.clear();
    if (fastFold(text, out)) return;
    out = slowFold(text);
}

}  // namespace

std::string searchFolded(std::string_view text) {
    std::string out;
    foldInto(text, out);
    return out;
}

bool localizedStandardContains(std::string_view text, std::string_view term) {
    // Callers search many texts for one term: keep the last folded term per thread.
    thread_local std::string lastTerm;
    thread_local std::string foldedTerm;
    thread_local std::string foldedText;
    if (term.empty()) return false;
    if (term != lastTerm) {
        lastTerm.assign(term);
        foldInto(term, foldedTerm);
    }
    if (foldedTerm.empty()) return false;
    foldInto(text, foldedText);
    return foldedText.find(foldedTerm) != std::string::npos;
}

bool localizedWordPrefixMatch(std::string_view text, std::string_view term) {
    thread_local std::string foldedTerm;
    thread_local std::string foldedText;
    foldInto(term, foldedTerm);
    if (foldedTerm.empty()) return false;
    foldInto(text, foldedText);
    const std::string_view folded = foldedText;
    if (folded.starts_with(foldedTerm)) return true;
    for (std::string_view word : splitBy(folded, [](char32_t c) { return !isAlphanumeric(c); })) {
        const auto at = static_cast<std::size_t>(word.data() - folded.data());
        if (folded.substr(at).starts_with(foldedTerm)) return true;
    }
    return false;
}

}  // namespace tavelo::text
