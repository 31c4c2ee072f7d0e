/*
 * Turns each error kind into its own enumerator name, as a view of a string literal that stays
 * valid for the whole run.
 */
#include "Platform/net/NetError.h"

namespace tavelo::net {

std::string_view toString(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::none: return "none";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::timedOut: return "timedOut";
        case ErrorKind::network: return "network";
        case ErrorKind::http: return "http";
        case ErrorKind::tooLarge: return "tooLarge";
        case ErrorKind::unsupportedScheme: return "unsupportedScheme";
        case ErrorKind::tooManyRedirects: return "tooManyRedirects";
        case ErrorKind::invalidRequest: return "invalidRequest";
        case ErrorKind::local: return "local";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace tavelo::net
