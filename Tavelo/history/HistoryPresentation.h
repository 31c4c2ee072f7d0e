#pragma once
// What the History tab shows, as plain values: the face, the filter popovers'
// height and symbols, the station line's marks, the artwork button's state
// and the names and gates of the links a row opens. No toolkit here.

#include "Tavelo/history/HistoryRowModel.h"
#include "Tavelo/history/SongHistoryEntry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::historyview {

enum class Face { list, empty, unavailable };

// The empty state needs all four; otherwise the list shows, even without rows.
// A store that could not be read is never shown as an empty one.
Face face(bool hasLoadedOnce, bool entriesEmpty, bool isLoading, bool isFiltering, bool loadFailed = false);

inline constexpr int popoverRowHeight = 32;
inline constexpr int popoverChromeHeight = 48;
inline constexpr int popoverMaxRows = 10;
inline constexpr int popoverMinWidth = 280;
// The day or station popover's height for n rows; more than ten scroll.
int popoverHeight(int rows);

std::string dayFilterSymbol(bool anySelected);
std::string stationFilterSymbol(bool anySelected);

// The marks after the station name, in order.
std::vector<std::string> stationLineMarks(const HistoryRowModel& row);

// The only links a row hands to the system: http(s) with a host.
bool isOpenableLink(std::string_view url);

// The menu title of a listen link: a service's name only for its own domain
// or a subdomain of it; any other host gets "Apple Music".
std::string songServiceName(std::string_view url);

struct ArtworkButtonState {
    bool hasArtwork = false;
    std::optional<std::string> fullArtworkURL;
    std::optional<std::string> appleMusicURL;  // the popover's, recognition link in its absence
    std::optional<std::string> shazamURL;      // the popover's, the stack's link in its absence
};
ArtworkButtonState artworkButtonState(const SongHistoryEntry& entry,
                                      const std::optional<std::string>& stackShazamURL);

}  // namespace tavelo::historyview
