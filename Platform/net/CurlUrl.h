#pragma once

// libcurl's URL handle, owned, and one part of it read as text. Private to net.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace tavelo::net::detail {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

inline std::optional<std::string> curlUrlPart(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

}  // namespace tavelo::net::detail
