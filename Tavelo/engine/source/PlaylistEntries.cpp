/*
 * Picks the first stream entry out of a PLS or M3U playlist and returns it as an absolute HTTP
 * URL. The text is split into lines, trimmed and freed of blank ones; the first line that names an
 * entry is resolved against the base URL and must then pass the HTTP and host check. That entry
 * settles the answer: when it fails, later lines are not tried. Lines are views into the caller's
 * text, which must outlive them.
 */
#include "Tavelo/engine/source/PlaylistResolver.h"

#include "Platform/net/ParsedURL.h"
#include "Platform/text/Unicode.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

namespace tavelo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> urlText(CURLU* url) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

// Tries the reference against the base first, then by itself, so an absolute reference still
// resolves when the base is missing or does not parse.
std::optional<std::string> absoluteURL(std::string_view reference, std::string_view base) {
    const std::string ref(reference);
    // libcurl takes C strings, so a NUL byte inside the reference would silently cut it short.
    if (ref.empty() || ref.find('\0') != std::string::npos) return std::nullopt;
    if (!base.empty() && base.find('\0') == std::string_view::npos) {
        UrlPtr url(curl_url());
        const std::string baseText(base);
        if (url && curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            if (auto text = urlText(url.get())) return text;
        }
    }
    UrlPtr url(curl_url());
    if (url && curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        return urlText(url.get());
    }
    return std::nullopt;
}

// Lines trimmed of whitespace, empty ones dropped.
std::vector<std::string_view> playlistLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (const auto line : splitPlaylistLines(text, true)) {
        const auto trimmed = text::trimmedWhitespace(line);
        if (!trimmed.empty()) lines.push_back(trimmed);
    }
    return lines;
}

}  // namespace

std::vector<std::string_view> splitPlaylistLines(std::string_view text, bool verticalBreaks) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    // Empty pieces are dropped, so a run of breaks yields no empty lines.
    auto flush = [&](std::size_t end) {
        if (end > start) lines.push_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Counts the bytes of the break at this position, 0 for none. Besides CR and LF it knows
        // the UTF-8 forms of U+0085 (C2 85) and of U+2028 and U+2029 (E2 80 A8, E2 80 A9).
        std::size_t breakLength = 0;
        if (c == '\n' || (verticalBreaks && (c == '\v' || c == '\f'))) {
            breakLength = 1;
        } else if (c == '\r') {
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength) {
            flush(i);
            i += breakLength;
            start = i;
        } else {
            ++i;
        }
    }
    flush(text.size());
    return lines;
}

std::optional<std::string> resolveHttpURL(std::string_view reference, std::string_view base) {
    auto url = absoluteURL(reference, base);
    if (!url) return std::nullopt;
    const auto parsed = net::ParsedURL::parse(*url);
    if (!parsed || !parsed->isHTTP() || parsed->host.empty()) return std::nullopt;
    return url;
}

std::optional<std::string> PlaylistResolver::firstPLSEntry(std::string_view text, std::string_view base) {
    for (const auto line : playlistLines(text)) {
        // Only the first '=' divides key from value, so a URL with "?id=5" stays whole.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = text::lowercased(line.substr(0, equals));
        // File order decides, not the number in the key: "File2" standing above "File1" wins.
        if (!key.starts_with("file")) continue;
        return resolveHttpURL(text::trimmedWhitespace(line.substr(equals + 1)), base);
    }
    return std::nullopt;
}

std::optional<std::string> PlaylistResolver::firstM3UEntry(std::string_view text, std::string_view base) {
    for (const auto line : playlistLines(text)) {
        if (line.front() == '#') continue;
        return resolveHttpURL(line, base);
    }
    return std::nullopt;
}

}  // namespace tavelo
