#pragma once

#include <cstddef>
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

// The most bytes a name from outside (a link, D-Bus, the catalog, a backup, the
// favorites or the song history) may carry. Longer ones are no real names: shown
// whole they stall text layout for seconds, and saved they bloat the settings.
// The catalog builder refuses longer fields.
inline constexpr std::size_t kMaxNameBytes = 4096;

// The name cut to at most kMaxNameBytes between two characters (between code
// points inside one character longer than that), else unchanged. Every name taken in from
// outside passes through this; callers that trim do so before and after.
std::string boundedName(std::string_view name);
// Whether boundedName would cut the name.
inline bool isOverlongName(std::string_view name) { return name.size() > kMaxNameBytes; }

}  // namespace tavelo
