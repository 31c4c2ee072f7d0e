#pragma once

#include <string>
#include <string_view>

namespace tavelo::net {

enum class ErrorKind {
    none,
    cancelled,          // cancel(), a handler that asked to stop, or the client shutting down
    timedOut,           // idle or total timeout
    network,            // resolve, connect, TLS, reset, truncated body, malformed response
    http,               // final status >= 400 with Request::failOnHttpError
    tooLarge,           // body over Request::maxBodyBytes, or an oversized response head
    unsupportedScheme,  // not http/https, for the URL itself or a redirect target
    tooManyRedirects,
    invalidRequest,     // URL that does not parse, header with line breaks
    local,              // this machine could not make the request (out of descriptors or memory): says nothing of the server
};

std::string_view toString(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::none;
    std::string message{};  // for logs; names hosts, never a full URL

    bool ok() const { return kind == ErrorKind::none; }
};

}  // namespace tavelo::net
