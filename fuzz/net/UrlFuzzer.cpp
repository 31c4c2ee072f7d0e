// Splits the input into a URL, a header value and a cookie line's worth of
// fields, and runs them through the URL, content-type and cookie rules.
#include "Platform/net/CookieStore.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/net/RedactedURL.h"
#include "Platform/net/ResponseHead.h"
#include "Platform/net/URLComponents.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Each call takes the text up to the next newline and removes it, newline included, from
    // `input`. Without a newline it takes all that is left and `input` becomes empty, so later
    // calls return an empty string.
    auto next = [&input]() {
        auto cut = input.find('\n');
        auto part = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        return std::string(part);
    };
    std::string url = next();
    std::string header = next();

    auto redacted = tavelo::net::redactedURL(url);
    // Redaction may drop a query but must not make one up.
    if (redacted.find('?') != std::string::npos && url.find('?') == std::string::npos) __builtin_trap();
    if (auto parsed = tavelo::net::ParsedURL::parse(url)) {
        if (parsed->path.empty()) __builtin_trap();
    }

    if (auto components = tavelo::net::URLComponents::parse(url)) {
        if (components->queryItems && url.find('?') == std::string::npos) __builtin_trap();
    }

    tavelo::net::mimeTypeOf(header);
    // The same text stands under both names, and the lookup below asks in another case than the
    // one stored.
    tavelo::net::ResponseHead head{.headers = {{"Content-Length", header}, {"content-type", header}}};
    head.expectedContentLength();
    head.header("CONTENT-TYPE");

    // Braced initializers run in order, so the third line becomes the domain and the fourth the
    // path. "u\nh\nd\n/p\n1" gives domain "d", path "/p" and, from the rest, includeSubdomains
    // true.
    tavelo::net::Cookie cookie{.name = "n", .value = "v", .domain = next(), .path = next()};
    cookie.includeSubdomains = !input.empty() && input.front() == '1';
    cookie.matches(url, std::chrono::system_clock::now());
    return 0;
}
