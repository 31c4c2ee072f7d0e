/*
 * Trims names and URLs and cuts long names by passing views to the platform's text functions, then
 * copies the result into an owned string, so nothing returned points into the caller's buffer.
 */
#include "Tavelo/model/StringHelpers.h"

#include "Platform/text/Unicode.h"

namespace tavelo {

std::optional<std::string> trimmedNonEmpty(std::string_view text) {
    const std::string_view trimmed = text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string trimmedString(std::string_view text) { return std::string(text::trimmed(text)); }

std::string boundedName(std::string_view name) { return std::string(text::truncatedToBytes(name, kMaxNameBytes)); }

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return trimmedNonEmpty(std::string_view(*text));
}

}  // namespace tavelo
