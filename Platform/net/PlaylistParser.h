#pragma once

// Reads PLS and M3U playlists: the one parser behind the engine's playlist
// resolution and HLS reading and the favorites editor's stream probe. Pure
// functions, safe on any thread; only http(s) entries are ever returned.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::net {

class PlaylistParser {
public:
    PlaylistParser() = delete;

    // The first "File…=" entry of a PLS text, resolved against `base`.
    static std::optional<std::string> firstPLSEntry(std::string_view text, std::string_view base);
    // The first non-comment line of an M3U text, resolved against `base`.
    static std::optional<std::string> firstM3UEntry(std::string_view text, std::string_view base);
    // The first http(s) entry of a body of either kind (read as Latin-1 when it is
    // not UTF-8): a PLS "File…" value (relative allowed), another key's absolute
    // URL value, or an M3U line that is a URI reference.
    static std::optional<std::string> firstEntry(std::string_view body, std::string_view base);

    // True for an HLS media playlist (segments, no variants): the playlist itself is
    // the stream, its entries are segments that expire with the live window.
    static bool isHLSMediaPlaylist(std::string_view text);

    // The lowercased extension of the URL's last path segment; empty when none.
    static std::string pathExtension(std::string_view url);
    // True when the URL's path extension alone makes it an HLS, PLS or M3U playlist.
    static bool namesPlaylist(std::string_view url);

    // A playlist text's lines, split at LF, CR, CR LF, NEL, LS and PS (and at VT and FF
    // when `verticalBreaks`); empty lines dropped, the others kept as they are.
    static std::vector<std::string_view> splitLines(std::string_view text, bool verticalBreaks);
    // `reference` made absolute against `base` (or taken on its own when that fails);
    // absent unless the result is an http or https URL.
    static std::optional<std::string> resolveHttpURL(std::string_view reference, std::string_view base);
};

}  // namespace tavelo::net
