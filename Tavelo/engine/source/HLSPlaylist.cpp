/*
 * Turns playlist text into segments or variants in one pass over its lines. A stream-info or
 * segment-info tag only sets a flag, and the next line that resolves to a URL uses it up, so the
 * order of lines decides what a URL means. The number helpers answer with nothing or 0 for
 * malformed text instead of failing the whole playlist. chooseVariant() then picks from a master
 * playlist's result.
 */
#include "Tavelo/engine/source/HLSPlaylist.h"

#include "Platform/net/PlaylistParser.h"
#include "Platform/text/Unicode.h"

#include <charconv>
#include <cmath>

namespace tavelo {

namespace {

std::optional<double> decimalNumber(std::string_view text) {
    // from_chars takes no leading plus sign, so "+6" is read as "6".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "6s" is refused because parsing stops before its end. The
    // finite check is needed because from_chars also accepts "inf" and "nan".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The digits right after the first "BANDWIDTH=" (which may end "AVERAGE-BANDWIDTH=").
std::int64_t bandwidthOf(std::string_view line) {
    constexpr std::string_view key = "BANDWIDTH=";
    const auto at = line.find(key);
    if (at == std::string_view::npos) return 0;
    auto rest = line.substr(at + key.size());
    // Counting digits first keeps a sign out, so "BANDWIDTH=-5" gives 0, as does a value too large
    // for 64 bits.
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (digits == 0 || error != std::errc()) return 0;
    return value;
}

// A media sequence number: decimal digits only, small enough that counting a
// window's segments on from it cannot overflow.
std::optional<std::int64_t> sequenceNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size() ||
        value > (std::int64_t(1) << 53)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<HLSPlaylist> parseHLSPlaylist(std::string_view text, std::string_view baseURL) {
    const auto all = net::PlaylistParser::splitLines(text, false);
    if (all.empty()) return std::nullopt;
    HLSPlaylist playlist;
    bool streamInfo = false;
    std::int64_t pendingBandwidth = 0;
    bool segmentInfo = false;
    for (const auto raw : all) {
        const auto line = text::trimmedSpacesAndTabs(raw);
        if (line.starts_with("#EXT-X-TARGETDURATION:")) {
            // The tag is 22 characters long. An unreadable value leaves the duration as it was, at
            // first the default of 6 seconds.
            if (const auto value = decimalNumber(line.substr(22))) playlist.targetDuration = *value;
        } else if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            // Unlike the duration, an unreadable number here clears the field, so the segments
            // count as unnumbered.
            playlist.mediaSequence = sequenceNumber(text::trimmedSpacesAndTabs(line.substr(22)));
        } else if (line.starts_with("#EXT-X-STREAM-INF")) {
            // The prefix doesn't match "#EXT-X-I-FRAME-STREAM-INF", which falls through to the
            // skipped tags and so can't claim the next URL as a variant.
            streamInfo = true;
            pendingBandwidth = bandwidthOf(line);
        } else if (line.starts_with("#EXTINF")) {
            segmentInfo = true;
        } else if (line == "#EXT-X-ENDLIST") {
            playlist.ended = true;
        } else if (line.starts_with("#")) {
            continue;
        } else {
            auto url = net::PlaylistParser::resolveHttpURL(line, baseURL);
            if (!url) continue;
            if (streamInfo) {
                playlist.variants.push_back({std::move(*url), pendingBandwidth});
                streamInfo = false;
            } else if (segmentInfo) {
                playlist.segments.push_back(std::move(*url));
                segmentInfo = false;
            } else {
                // A URL with neither tag before it is dropped.
                segmentInfo = false;
            }
        }
    }
    if (!playlist.variants.empty()) {
        // The number belongs to the first segment, so it goes along with the segments.
        playlist.segments.clear();
        playlist.mediaSequence.reset();
        return playlist;
    }
    if (!playlist.segments.empty()) return playlist;
    return std::nullopt;
}

std::optional<HLSPlaylist::Variant> chooseVariant(const HLSPlaylist& playlist) {
    const HLSPlaylist::Variant* best = nullptr;
    for (const auto& variant : playlist.variants) {
        // The strict comparison keeps the earlier of two equal variants, and a list where all
        // bandwidths are 0 gives its first.
        if (!best || variant.bandwidth > best->bandwidth) best = &variant;
    }
    if (!best) return std::nullopt;
    return *best;
}


}  // namespace tavelo
