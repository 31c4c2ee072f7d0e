/*
 * Turns station and stream data into plain values for the interface, keeping no state between
 * calls. One path works out a row's sizes, opacities and subtitle, with stationRowMetrics asking
 * stationRowNowPlayingLine for the text of a tall row. The other builds the stream picker:
 * streamMenuEntries sorts and labels the streams, and streamMenu wraps the result in menu nodes.
 */
#include "Tavelo/ui/StationListModels.h"

#include "Platform/text/LocalizedComparator.h"
#include "Tavelo/model/StringHelpers.h"

#include <algorithm>

namespace tavelo {

std::optional<std::string> stationRowNowPlayingLine(const Station& station, const std::optional<Station>& current,
                                                    const std::optional<std::string>& artist,
                                                    const std::optional<std::string>& title) {
    if (!current || current->id != station.id) return std::nullopt;
    if (!title || title->empty()) return std::nullopt;
    return artist ? *artist + " - " + *title : *title;
}

StationRowMetrics stationRowMetrics(const Station& station, const StationRowFlags& flags, bool showNowPlaying,
                                    const std::optional<Station>& current, bool dark,
                                    const std::optional<std::string>& artist, const std::optional<std::string>& title) {
    StationRowMetrics m;
    const bool isCurrent = current && current->id == station.id;
    m.hasStream = trimmedNonEmpty(station.effectiveStreamURL()).has_value();
    m.tallRow = flags.allowsNowPlayingLine && showNowPlaying;
    // A row without a stream is as high as a tall one, 56 with 42 artwork; only a compact row with
    // a stream shrinks, to 44 with 32 artwork and corner radius 7.
    m.rowHeight = m.tallRow ? 56 : (m.hasStream ? 44 : 56);
    m.artworkSize = m.tallRow ? 42 : (m.hasStream ? 32 : 42);
    m.artworkCornerRadius = m.artworkSize > 40 ? 9 : 7;
    m.titleIsTitle3 = !m.tallRow && m.hasStream;
    m.accentTitle = isCurrent && dark;
    m.nowPlayingAccent = isCurrent && dark;
    m.nowPlayingOpacity = isCurrent ? (dark ? 0.85 : 0.82) : 0.75;
    m.highlightOpacity = flags.highlightCurrent && isCurrent ? (dark ? 0.18 : 0.32) : 0;
    m.rowOpacity = flags.interactive && !m.hasStream ? 0.45 : 1.0;
    if (!m.hasStream) {
        m.subtitle = "Stream not found";
    } else if (m.tallRow) {
        // Stays unset in rows other than the current station's, so the flag below tells the kind
        // of subtitle, not that there is one.
        m.subtitle = stationRowNowPlayingLine(station, current, artist, title);
        m.subtitleIsNowPlaying = true;
    }
    return m;
}

bool isStreamRedirected(const FavoriteStationStream& s) {
    if (trimmedNonEmpty(s.redirectedFrom).has_value()) return true;
    // Without a recorded redirect the two addresses are compared, and a missing one counts as not
    // redirected.
    if (!s.playableStreamURL) return false;
    const auto playable = trimmedNonEmpty(*s.playableStreamURL);
    const auto url = trimmedNonEmpty(s.streamURL);
    return playable && url && *playable != *url;
}

std::vector<StreamMenuEntry> streamMenuEntries(const std::vector<FavoriteStationStream>& streams) {
    std::vector<FavoriteStationStream> sorted = streams;
    // Lower ranks come first; streams equal in rank and id keep their incoming order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.streamRank != b.streamRank) return a.streamRank < b.streamRank;
        return text::localizedStandardCompare(a.id(), b.id()) < 0;
    });
    std::vector<StreamMenuEntry> entries;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto& s = sorted[i];
        StreamMenuEntry e;
        // The position keeps ids distinct when streams share an id. It counts from 0 but the title
        // from 1: the first entry has "0:" and "1. ".
        e.id = std::to_string(i) + ":" + s.id();
        e.stream = s;
        e.title = std::to_string(i + 1) + ". " + s.detailText();
        if (isStreamRedirected(s)) e.title += " →";
        if (s.playable == false) e.title += " !";
        e.checked = s.isSelected;
        const bool byUser = s.source == "manual" || s.source == "user";
        // Unknown playability doesn't disable an entry, and a known failure is overridden for
        // "manual" and "user" streams, but a usable URL is required in every case.
        e.enabled = (!s.playable || *s.playable || byUser) && trimmedNonEmpty(s.effectiveURL()).has_value();
        e.addedByUser = s.source == "user";
        entries.push_back(std::move(e));
    }
    return entries;
}

ui::MenuTree streamMenu(const std::vector<FavoriteStationStream>& streams,
                        std::function<void(const FavoriteStationStream&)> onSelect) {
    ui::MenuTree menu;
    for (auto& e : streamMenuEntries(streams)) {
        // The action holds its own copies of the stream and callback, since the entries are gone
        // once this function returns.
        ui::MenuNode node = ui::MenuNode::item(e.title, [onSelect, stream = e.stream] {
            if (onSelect) onSelect(stream);
        }, e.checked);
        node.enabled = e.enabled;
        if (e.addedByUser) {
            node.icon = "person";
            node.iconDescription = "Added by you";
        }
        menu.push_back(std::move(node));
    }
    return menu;
}

}  // namespace tavelo
