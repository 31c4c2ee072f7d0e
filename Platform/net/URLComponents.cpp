/*
 * Splits a URI reference into components and converts percent escapes in both directions. parse()
 * first checks every character and escape of the whole text, then cuts off the fragment, query,
 * scheme and authority in that order, leaving the path. Host, path and query items are decoded
 * only after they are cut out, so an escaped delimiter such as "%26" stays data and splits
 * nothing. A malformed part makes the whole parse give no result.
 */
#include "Platform/net/URLComponents.h"

#include <cctype>
#include <charconv>

namespace tavelo::net {

namespace {

// Returns -1 for a character that is no hex digit, which percentDecoded() takes as a broken
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that may stand in a URL as written: unreserved, reserved and "%".
bool isURLCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isSchemeText(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" fails here, while "%41" passes and becomes "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Works byte by byte, so a two-byte UTF-8 character becomes two escapes. '%' is escaped as well
// unless `alsoKeep` lists it, so encoding "%20" again gives "%2520".
std::string percentEncoded(std::string_view text, std::string_view alsoKeep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char c : text) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Bytes from 0x80 up are escaped even if `alsoKeep` contains them, which keeps the output
        // ASCII.
        if (alphanumeric || (c < 0x80 && alsoKeep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    for (unsigned char c : text)
        if (!isURLCharacter(c)) return std::nullopt;
    // Checks all escapes at once. Later cuts fall on delimiters, which are not hex digits, so none
    // divides an escape and the unchecked dereferences of percentDecoded() below hold a value.
    if (!percentDecoded(text)) return std::nullopt;

    URLComponents url;
    std::string_view rest = text;
    // The fragment goes first because it may contain '?', and the query next because it may
    // contain ':' and '/'.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        const auto candidate = rest.substr(0, colon);
        // A colon after a slash belongs to the path, as in "a/b:c". Without a slash before it, the
        // text must be a valid scheme, so "1a:b" is refused.
        if (candidate.find('/') == std::string_view::npos) {
            if (!isSchemeText(candidate)) return std::nullopt;
            url.scheme = std::string(candidate);
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // User info is dropped, not stored; the last '@' marks its end.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view hostPart = authority;
        // The colons inside an IPv6 literal must not be taken for the port separator. "[::1]:8080"
        // gives the host part "[::1]", brackets included, and leaves ":8080".
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            authority = authority.substr(close + 1);
            if (!authority.empty() && authority.front() != ':') return std::nullopt;
        } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            authority = authority.substr(colon);
        } else {
            authority = {};
        }
        if (!authority.empty()) {  // ":port"
            const auto digits = authority.substr(1);
            // A colon with nothing after it, as in "h:", is accepted and sets no port.
            if (!digits.empty()) {
                int port = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
                // The signed parse accepts a minus sign, hence the lower bound; "80x" fails
                // because the parse stops before the end.
                if (ec != std::errc() || ptr != digits.data() + digits.size() || port < 0 || port > 65535) return std::nullopt;
                url.port = port;
            }
        }
        if (!hostPart.empty()) url.host = *percentDecoded(hostPart);
    }
    url.path = *percentDecoded(rest);
    if (query) {
        std::vector<QueryItem> items;
        size_t start = 0;
        // "a=1&" gives two items, the second with an empty name, because `start` may equal the
        // size once. An empty query skips the loop and stores an empty list, whereas a text
        // without '?' leaves queryItems untouched.
        while (!query->empty() && start <= query->size()) {
            const auto end = std::min(query->find('&', start), query->size());
            const auto item = query->substr(start, end - start);
            const auto eq = item.find('=');
            QueryItem qi;
            qi.name = *percentDecoded(item.substr(0, eq));
            // Only the first '=' separates, so "a=b=c" has the value "b=c"; an item without '='
            // leaves the value at its default.
            if (eq != std::string_view::npos) qi.value = *percentDecoded(item.substr(eq + 1));
            items.push_back(std::move(qi));
            start = end + 1;
        }
        url.queryItems = std::move(items);
    }
    return url;
}

}  // namespace tavelo::net
