#pragma once

// Conversions between our UTF-8 texts and ICU's UTF-16 strings, for this layer's
// own sources. Ill-formed UTF-8 becomes U+FFFD.

#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>
#include <string>
#include <string_view>

namespace tavelo::text::detail {

inline icu::UnicodeString toIcu(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct UTextClose {
    void operator()(UText* ut) const { utext_close(ut); }
};
using UTextPtr = std::unique_ptr<UText, UTextClose>;

// A UText reading the caller's UTF-8 bytes in place; its native indices are byte offsets.
inline UTextPtr openUtf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        return nullptr;
    }
    return UTextPtr(ut);
}

inline bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace tavelo::text::detail
