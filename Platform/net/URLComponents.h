#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::net {

// An RFC 3986 URL split into its parts, for any scheme (links such as
// "tavelo://play?name=…" included). Query names and values are percent-decoded;
// "+" is left as it is.
struct URLComponents {
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;  // none for an item without "="
    };

    std::optional<std::string> scheme;
    std::optional<std::string> host;  // as written (percent-decoded)
    std::optional<int> port;
    std::string path;
    std::optional<std::vector<QueryItem>> queryItems;  // none without "?"
    std::optional<std::string> fragment;

    // Nothing for text with characters a URL may not hold (spaces, controls,
    // non-ASCII) or a broken percent escape.
    static std::optional<URLComponents> parse(std::string_view text);
};

std::optional<std::string> percentDecoded(std::string_view text);

// Keeps ASCII letters, digits and the characters of `alsoKeep`; every other byte
// becomes %XX (upper-case hex).
std::string percentEncoded(std::string_view text, std::string_view alsoKeep = {});

}  // namespace tavelo::net
