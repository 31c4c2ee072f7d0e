#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo::net {

// The parts of an absolute URL, as the HTTP client reads them.
struct ParsedURL {
    std::string scheme;  // lowercased
    std::string host;    // lowercased, without brackets for IPv6
    int port = 0;        // explicit or the scheme's default; 0 when unknown
    std::string path;    // "/" at least
    std::string query;   // without '?'

    bool isHTTP() const { return scheme == "http" || scheme == "https"; }

    // Nothing for text that is no absolute URL.
    static std::optional<ParsedURL> parse(std::string_view url);
};

// Whether text from outside is a web address the program may fetch or play: an
// absolute http(s) URL with a host. The one check for streams and logos.
bool isWebURL(std::string_view url);

}  // namespace tavelo::net
