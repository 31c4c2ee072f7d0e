/*
 * Strips a URL of its user info, query and fragment. libcurl does the work when it can parse the
 * text; otherwise redactedByHand() cuts the string directly, so the caller gets a result either
 * way.
 */
#include "Platform/net/RedactedURL.h"

#include "Platform/net/CurlUrl.h"

namespace tavelo::net {

namespace {

std::string redactedByHand(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::string result(url);
    auto authorityStart = result.find("://");
    if (authorityStart != std::string::npos) {
        authorityStart += 3;
    } else {
        authorityStart = result.rfind("//", 0) == 0 ? 2 : 0;
    }
    auto authorityEnd = result.find('/', authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = result.size();
    auto at = result.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at != std::string::npos && at >= authorityStart && at < authorityEnd) {
        result.erase(authorityStart, at + 1 - authorityStart);
    }
    return result;
}

}  // namespace

std::string redactedURL(std::string_view url) {
    detail::CurlUrlPtr parsed(curl_url());
    std::string copy(url);
    if (!parsed || copy.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return redactedByHand(url);
    }
    // A null value clears the part in the handle, and the URL is then rebuilt from what is left.
    for (auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        curl_url_set(parsed.get(), part, nullptr, 0);
    }
    if (auto text = detail::curlUrlPart(parsed.get(), CURLUPART_URL)) return std::move(*text);
    return redactedByHand(url);
}

}  // namespace tavelo::net
