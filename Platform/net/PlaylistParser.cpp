/*
 * Finds the first http or https stream address in a PLS or M3U text and recognises playlists by
 * their URL or content. The entry finders cut the body into trimmed lines; candidates that may be
 * relative go with the base to resolveHttpURL(), which joins the two through libcurl and checks
 * the outcome with ParsedURL. firstPLSEntry() and firstM3UEntry() settle on the first matching
 * line, while firstEntry() takes both formats and moves on past lines that give no URL. Nothing is
 * kept between calls.
 */
#include "Platform/net/PlaylistParser.h"

#include "Platform/net/CurlUrl.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/text/Unicode.h"

#include <vector>

namespace tavelo::net {

namespace {

std::optional<std::string> absoluteURL(std::string_view reference, std::string_view base) {
    const std::string ref(reference);
    if (ref.empty() || ref.find('\0') != std::string::npos) return std::nullopt;
    if (!base.empty() && base.find('\0') == std::string_view::npos) {
        detail::CurlUrlPtr url(curl_url());
        const std::string baseText(base);
        if (url && curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            if (auto text = detail::curlUrlPart(url.get(), CURLUPART_URL)) return text;
        }
    }
    // A fresh handle holds no base, so only a reference that is absolute by itself succeeds here.
    detail::CurlUrlPtr url(curl_url());
    if (url && curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        return detail::curlUrlPart(url.get(), CURLUPART_URL);
    }
    return std::nullopt;
}

// Lines trimmed of whitespace, empty ones dropped.
std::vector<std::string_view> playlistLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (const auto line : PlaylistParser::splitLines(text, true)) {
        const auto trimmed = text::trimmedWhitespace(line);
        if (!trimmed.empty()) lines.push_back(trimmed);
    }
    return lines;
}

// Texts holding characters a URI reference never has (a "[playlist]" header,
// words with spaces) are not read as relative references.
bool couldBeReference(std::string_view text) {
    const bool ipLiteral = text.starts_with("http://[") || text.starts_with("https://[");
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
        if (std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) return false;
        if ((ch == '[' || ch == ']') && !ipLiteral) return false;
    }
    return true;
}

// The character check must come before resolving: joined to a base, almost any word would become a
// valid http URL.
std::optional<std::string> entryURL(std::string_view reference, std::string_view base) {
    if (!couldBeReference(reference)) return std::nullopt;
    return PlaylistParser::resolveHttpURL(reference, base);
}

}  // namespace

std::string PlaylistParser::pathExtension(std::string_view url) {
    const auto parsed = ParsedURL::parse(url);
    if (!parsed) return {};
    std::string_view path = parsed->path;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool PlaylistParser::namesPlaylist(std::string_view url) {
    const auto extension = pathExtension(url);
    return extension == "m3u8" || extension == "m3u" || extension == "pls";
}

// The returned views point into `text`, which must outlive them. Breaks are matched on UTF-8
// bytes: NEL is C2 85, LS is E2 80 A8 and PS is E2 80 A9. A sequence cut short by the end of the
// text stays part of the line.
std::vector<std::string_view> PlaylistParser::splitLines(std::string_view text, bool verticalBreaks) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) lines.push_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\n' || (verticalBreaks && (c == '\v' || c == '\f'))) {
            breakLength = 1;
        } else if (c == '\r') {
            // CR LF is consumed as one break, a lone CR as a break of its own.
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
    // The last line needs no break after it; flush() adds nothing if the text ended with one.
    flush(text.size());
    return lines;
}

std::optional<std::string> PlaylistParser::resolveHttpURL(std::string_view reference, std::string_view base) {
    auto url = absoluteURL(reference, base);
    if (!url) return std::nullopt;
    const auto parsed = ParsedURL::parse(*url);
    // Tested after resolving, because a relative reference takes its scheme and host from the
    // base.
    if (!parsed || !parsed->isHTTP() || parsed->host.empty()) return std::nullopt;
    return url;
}

// A plain M3U with only "#EXTM3U" and "#EXTINF" lines is not matched, since neither tag begins
// with "#EXT-X-".
bool PlaylistParser::isHLSMediaPlaylist(std::string_view text) {
    return text.find("#EXT-X-") != std::string_view::npos && text.find("#EXT-X-STREAM-INF") == std::string_view::npos;
}

std::optional<std::string> PlaylistParser::firstPLSEntry(std::string_view text, std::string_view base) {
    for (const auto line : playlistLines(text)) {
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = text::lowercased(line.substr(0, equals));
        if (!key.starts_with("file")) continue;
        // The first key starting with "file" decides: if its value does not resolve, the answer is
        // empty and later entries are not tried.
        return resolveHttpURL(text::trimmedWhitespace(line.substr(equals + 1)), base);
    }
    return std::nullopt;
}

std::optional<std::string> PlaylistParser::firstM3UEntry(std::string_view text, std::string_view base) {
    for (const auto line : playlistLines(text)) {
        // front() needs a non-empty line, which playlistLines() guarantees.
        if (line.front() == '#') continue;
        return resolveHttpURL(line, base);
    }
    return std::nullopt;
}

std::optional<std::string> PlaylistParser::firstEntry(std::string_view body, std::string_view base) {
    // The line views below point into this local copy, so it has to live through the loop and
    // results are returned as strings of their own.
    const std::string textBody = text::utf8OrLatin1(body);
    std::size_t pos = 0;
    while (pos <= textBody.size()) {
        auto end = textBody.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = textBody.size();
        const std::string_view line = text::trimmed(std::string_view(textBody).substr(pos, end - pos));
        // At the last line `end` is the text's size, so `pos` passes it and the loop stops. CR LF
        // yields an extra empty line, which is skipped.
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals != std::string_view::npos) {
            const auto key = line.substr(0, equals);
            // "Key=value" lines (PLS): only the value names a stream. A "File…"
            // value may be relative; any other key's value counts only as an
            // absolute URL, so "NumberOfEntries=1" is never taken for one.
            if (key.find_first_of("/?:#.") == std::string_view::npos) {
                const auto value = text::trimmed(line.substr(equals + 1));
                if (text::lowercased(key).starts_with("file")) {
                    if (auto url = entryURL(value, base)) return url;
                } else {
                    // Parsed without the base, so a relative value is refused; an accepted one is
                    // returned as written, not rebuilt by libcurl.
                    const auto parsed = ParsedURL::parse(value);
                    if (parsed && parsed->isHTTP() && !parsed->host.empty()) return std::string(value);
                }
                // A key line is never retried as a reference, otherwise "NumberOfEntries=1" could
                // resolve against the base.
                continue;
            }
        }
        if (auto url = entryURL(line, base)) return url;
    }
    return std::nullopt;
}

}  // namespace tavelo::net
