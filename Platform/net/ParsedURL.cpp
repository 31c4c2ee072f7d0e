#include "Platform/net/ParsedURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace tavelo::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<ParsedURL> ParsedURL::parse(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    ParsedURL result;
    result.scheme = lowercased(part(url.get(), CURLUPART_SCHEME).value_or(""));
    auto host = lowercased(part(url.get(), CURLUPART_HOST).value_or(""));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host.pop_back();
        host.erase(host.begin());
    }
    result.host = std::move(host);
    if (auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) result.port = std::atoi(port->c_str());
    auto path = part(url.get(), CURLUPART_PATH);
    result.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
    result.query = part(url.get(), CURLUPART_QUERY).value_or("");
    return result;
}

bool isWebURL(std::string_view url) {
    const auto parsed = ParsedURL::parse(url);
    return parsed && parsed->isHTTP() && !parsed->host.empty();
}

}  // namespace tavelo::net
