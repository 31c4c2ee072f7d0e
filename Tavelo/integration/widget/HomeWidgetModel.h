#pragma once
// What the widget views show, decided without any toolkit: which station a
// widget targets, the initials of a logo, which layout a family gets, the
// play/pause button's intent value and glyph, the tiles, and the logo file.

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include "Platform/image/Image.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

enum class HomeWidgetFamily { systemSmall, systemMedium };

// The station the small and medium layouts show and play: the pin when the
// snapshot has it, else `current`, else the first quick station, else none.
std::optional<HomeWidgetStation> widgetTargetStation(const HomeWidgetSnapshot& snapshot,
                                                     const std::optional<std::string>& pinnedID);

// The first grapheme of the first two space-separated words, fully upper-cased;
// "T" without a station or name.
std::string stationInitials(const std::optional<HomeWidgetStation>& station);

enum class HomeWidgetLayout { empty, small, medium, stations };
// The configurable and medium widgets' family switch.
HomeWidgetLayout homeWidgetLayout(const HomeWidgetSnapshot& snapshot, HomeWidgetFamily family);
// The stations widget: empty without quick stations.
HomeWidgetLayout stationsWidgetLayout(const HomeWidgetSnapshot& snapshot);

struct PlayPauseButtonModel {
    std::string stationID;  // the play intent's value: "toggle:<id>" or "toggle"
    bool showsPause = false;
    const char* symbol() const { return showsPause ? "pause.fill" : "play.fill"; }
    friend bool operator==(const PlayPauseButtonModel&, const PlayPauseButtonModel&) = default;
};
PlayPauseButtonModel playPauseButton(const HomeWidgetSnapshot& snapshot, const std::optional<HomeWidgetStation>& target);

struct StationTileModel {
    HomeWidgetStation station;
    bool isCurrent = false;  // by id only
};
std::vector<StationTileModel> stationTiles(const HomeWidgetSnapshot& snapshot);

// Logo files are small PNGs: anything larger is not read.
inline constexpr std::size_t kHomeWidgetLogoMaxBytes = 1024 * 1024;

// The station's logo, read from the checked logo path (never outside "logos")
// and decoded within the image layer's limits; nothing when absent or no image.
std::optional<image::Image> readStationLogo(const std::optional<std::filesystem::path>& container,
                                            const std::optional<HomeWidgetStation>& station);
// The logo's name for an image request ("<id>-<token>"), and back to a station.
std::optional<std::string> stationLogoID(const std::optional<HomeWidgetStation>& station);
std::optional<HomeWidgetStation> stationFromLogoID(std::string_view logoID);

}  // namespace tavelo
