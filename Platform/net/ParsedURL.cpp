/*
 * Splits an absolute URL into parts with libcurl's URL parser and decides whether a text is a web
 * address. parse() accepts other schemes too, so isWebURL() has to test the scheme and the host of
 * its result.
 */
#include "Platform/net/ParsedURL.h"

#include "Platform/net/CurlUrl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavelo::net {

namespace {

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<ParsedURL> ParsedURL::parse(std::string_view text) {
    // An embedded NUL would end the C string given to libcurl early, and only the text before it
    // would be parsed.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    detail::CurlUrlPtr url(curl_url());
    if (!url) return std::nullopt;
    std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    ParsedURL result;
    result.scheme = lowercased(detail::curlUrlPart(url.get(), CURLUPART_SCHEME).value_or(""));
    auto host = lowercased(detail::curlUrlPart(url.get(), CURLUPART_HOST).value_or(""));
    // libcurl hands back an IPv6 host with its brackets, so "[::1]" is stored as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host.pop_back();
        host.erase(host.begin());
    }
    result.host = std::move(host);
    if (auto port = detail::curlUrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) result.port = std::atoi(port->c_str());
    auto path = detail::curlUrlPart(url.get(), CURLUPART_PATH);
    result.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
    result.query = detail::curlUrlPart(url.get(), CURLUPART_QUERY).value_or("");
    return result;
}

bool isWebURL(std::string_view url) {
    const auto parsed = ParsedURL::parse(url);
    return parsed && parsed->isHTTP() && !parsed->host.empty();
}

}  // namespace tavelo::net
