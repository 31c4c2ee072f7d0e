#pragma once
// The station row's metrics and the stream picker's entries. Qt-free.

#include "Platform/ui/MenuTree.h"
#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/Station.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

struct StationRowFlags {
    bool interactive = true;
    bool highlightCurrent = true;
    bool allowsNowPlayingLine = true;
};

struct StationRowMetrics {
    bool hasStream = false;
    bool tallRow = false;
    int rowHeight = 56;
    int artworkSize = 42;
    int artworkCornerRadius = 9;
    bool titleIsTitle3 = false;      // title-3 medium; else body semibold
    double highlightOpacity = 0;     // accent tint behind the row; 0 for none
    bool accentTitle = false;
    double nowPlayingOpacity = 0.75;
    bool nowPlayingAccent = false;
    double rowOpacity = 1.0;
    std::optional<std::string> subtitle;  // "Stream not found" or the now-playing line
    bool subtitleIsNowPlaying = false;
};

StationRowMetrics stationRowMetrics(const Station& station, const StationRowFlags& flags, bool showNowPlaying,
                                    const std::optional<Station>& current, bool dark,
                                    const std::optional<std::string>& artist, const std::optional<std::string>& title);

// The now-playing line of a row: only for the current station with a non-empty title.
std::optional<std::string> stationRowNowPlayingLine(const Station& station, const std::optional<Station>& current,
                                                    const std::optional<std::string>& artist,
                                                    const std::optional<std::string>& title);

struct StreamMenuEntry {
    std::string id;  // "<position>:<effective URL>"
    FavoriteStationStream stream;
    std::string title;
    bool checked = false;
    bool enabled = false;
    bool addedByUser = false;
};

std::vector<StreamMenuEntry> streamMenuEntries(const std::vector<FavoriteStationStream>& streams);
bool isStreamRedirected(const FavoriteStationStream& stream);
ui::MenuTree streamMenu(const std::vector<FavoriteStationStream>& streams,
                        std::function<void(const FavoriteStationStream&)> onSelect);

}  // namespace tavelo
