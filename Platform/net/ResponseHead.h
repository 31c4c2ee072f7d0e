#pragma once

#include "Platform/net/Request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::net {

// The head of the final response (after redirects).
struct ResponseHead {
    std::string url{};     // final URL
    int statusCode = 0;    // "ICY 200 OK" reads as 200
    std::string mimeType{};  // Content-Type without parameters, lowercased; empty when absent
    HeaderList headers{};  // as received, in order

    // Case-insensitive; repeated fields are joined with ", ".
    std::optional<std::string> header(std::string_view name) const;
    // Content-Length when present and valid.
    std::optional<std::uint64_t> expectedContentLength() const;
};

// "Text/HTML; charset=UTF-8" -> "text/html".
std::string mimeTypeOf(std::string_view contentType);

}  // namespace tavelo::net
