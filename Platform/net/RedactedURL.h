#pragma once

#include <string>
#include <string_view>

namespace tavelo::net {

// The URL as it may appear in logs: user info, query and fragment removed (they
// can carry credentials and tokens). Text that is no URL is cut at its first '?'
// or '#' and loses anything before an '@' in its authority.
std::string redactedURL(std::string_view url);

}  // namespace tavelo::net
