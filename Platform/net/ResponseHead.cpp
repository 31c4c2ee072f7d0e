/*
 * Looks up response header fields and interprets the length and media type among them.
 * expectedContentLength() goes through header(), so it sees repeated fields already joined.
 */
#include "Platform/net/ResponseHead.h"

#include "Platform/text/Unicode.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavelo::net {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// A field that is present but empty gives an empty string; only a missing field gives no value.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    std::optional<std::string> result;
    for (const auto& [key, value] : headers) {
        if (!equalsIgnoringCase(key, name)) continue;
        if (result) {
            *result += ", ";
            *result += value;
        } else {
            result = value;
        }
    }
    return result;
}

std::optional<std::uint64_t> ResponseHead::expectedContentLength() const {
    auto value = header("Content-Length");
    if (!value) return std::nullopt;
    auto text = text::trimmedAsciiWhitespace(*value);
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole text must be one number that fits 64 bits. Two fields of "5" arrive joined as "5,
    // 5", parsing stops at the comma, and no length is reported.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return length;
}

std::string mimeTypeOf(std::string_view contentType) {
    // Without a ';' find() returns npos and the whole value is taken.
    auto type = text::trimmedAsciiWhitespace(contentType.substr(0, contentType.find(';')));
    std::string result(type);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace tavelo::net
