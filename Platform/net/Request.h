#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::net {

// Header fields in the order they are sent or were received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class Method { get, head, post };

// One HTTP request. Only http and https URLs are fetched, redirects included.
struct Request {
    std::string url;
    Method method = Method::get;
    std::string body{};  // sent with post
    HeaderList headers{};  // sent in this order; an empty value sends the header empty
    std::string userAgent{};  // no User-Agent header when empty

    // No byte received for this long ends the transfer with timedOut (zero: no limit).
    // Counted from the start, so it covers connecting as well.
    std::chrono::milliseconds idleTimeout{60'000};
    // The whole transfer may take at most this long (zero: no limit).
    std::chrono::milliseconds totalTimeout{0};
    // More redirects than this end the transfer with tooManyRedirects.
    int maxRedirects = 10;
    // Body bytes beyond this end the transfer with tooLarge; no more than this many
    // are ever delivered. Unset: no cap for streams, a default cap for fetch().
    std::optional<std::size_t> maxBodyBytes{};
    // Send and store cookies through the client's cookie store.
    bool useCookies = true;
    // Only https, redirects included (a plain http hop ends the transfer with an error).
    bool httpsOnly = false;
    // A PEM file of certificate authorities to trust for this request, besides the
    // system's (a private mirror, a test server). Verification is never turned off.
    std::string trustedCAFile{};
    // A final status of 400 or more ends the transfer with ErrorKind::http after the
    // head was delivered and before any body. Off: the status is only reported in
    // the head and the body is delivered as usual.
    bool failOnHttpError = false;
};

}  // namespace tavelo::net
