#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// The text without leading and trailing whitespace and line breaks (the Unicode
// separators, U+0009 to U+000D and U+0085), or nothing when nothing is left.
// Every URL and name a user or the catalog supplies is taken through this.
std::optional<std::string> trimmedNonEmpty(std::string_view text);
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text);
inline std::optional<std::string> trimmedNonEmpty(const std::string& text) { return trimmedNonEmpty(std::string_view(text)); }
inline std::optional<std::string> trimmedNonEmpty(const char* text) { return trimmedNonEmpty(std::string_view(text)); }
// The same trim, empty when nothing is left.
std::string trimmedString(std::string_view text);

}  // namespace tavelo
