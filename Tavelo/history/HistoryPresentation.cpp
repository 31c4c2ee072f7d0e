/*
 * Works out what the History tab displays from the values passed in, keeping no state between
 * calls. Links offered for opening go through historyLinkURL, while songServiceName only picks a
 * label from the host and admits nothing. The artwork button's links fall back to a second source
 * when the entry has no text of its own.
 */
#include "Tavelo/history/HistoryPresentation.h"

#include "Platform/net/ParsedURL.h"

#include <algorithm>

namespace tavelo::historyview {

Face face(bool hasLoadedOnce, bool entriesEmpty, bool isLoading, bool isFiltering, bool loadFailed) {
    // Tested first, so a failed load is not taken for an empty history. With rows still held, or a
    // new load running, the list shows instead.
    if (loadFailed && entriesEmpty && !isLoading) return Face::unavailable;
    return hasLoadedOnce && entriesEmpty && !isLoading && !isFiltering ? Face::empty : Face::list;
}

int popoverHeight(int rows) {
    // 3 rows give 3 * 32 + 48 = 144, 25 rows give 10 * 32 + 48 = 368, and a negative count is
    // taken as 0 and gives 48.
    return std::clamp(rows, 0, popoverMaxRows) * popoverRowHeight + popoverChromeHeight;
}

std::string dayFilterSymbol(bool anySelected) { return anySelected ? "calendar.circle.fill" : "calendar.circle"; }

std::string stationFilterSymbol(bool anySelected) {
    return anySelected ? "line.3.horizontal.decrease.circle.fill" : "line.3.horizontal.decrease.circle";
}

std::vector<std::string> stationLineMarks(const HistoryRowModel& row) {
    std::vector<std::string> marks;
    if (row.fromWatch) marks.emplace_back("applewatch");
    if (row.isStacked) marks.emplace_back("square.stack.3d.up.fill");
    if (row.shazamed) marks.emplace_back("shazam.logo");
    return marks;
}

bool isOpenableLink(std::string_view url) { return historyLinkURL(std::string(url)).has_value(); }

namespace {

bool isHostOf(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // The dot keeps "notspotify.com" from passing for "spotify.com", while "open.spotify.com"
    // matches. The size test comes first so that the index cannot wrap below zero.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> link(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return historyLinkURL(text);
}

}  // namespace

std::string songServiceName(std::string_view url) {
    const auto parsed = net::ParsedURL::parse(url);
    // An address that does not parse gives an empty host, which matches no domain and gets the
    // last name.
    const std::string host = parsed ? parsed->host : std::string();
    if (isHostOf(host, "spotify.com")) return "Spotify";
    if (isHostOf(host, "shazam.com")) return "Shazam";
    return "Apple Music";
}

ArtworkButtonState artworkButtonState(const SongHistoryEntry& entry,
                                      const std::optional<std::string>& stackShazamURL) {
    ArtworkButtonState state;
    state.fullArtworkURL = link(entry.artworkURL);
    // A thumbnail is enough for artwork, even when the full picture's link is missing or refused.
    state.hasArtwork = entry.thumbnail.has_value() || state.fullArtworkURL.has_value();
    // A present text that is no usable link gives none; the other text is not tried.
    state.appleMusicURL = entry.appleMusicURL ? link(entry.appleMusicURL) : link(entry.shazamURL);
    state.shazamURL = entry.shazamURL ? link(entry.shazamURL) : link(stackShazamURL);
    return state;
}

}  // namespace tavelo::historyview
