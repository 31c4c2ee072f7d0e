/*
 * Turns a widget snapshot into what the widgets display, as functions that keep no state between
 * calls. The target station chosen from the snapshot is what the initials, the play button and the
 * logo lookup take as input. Only the logo reader touches the disk; the rest works on its
 * arguments alone. Logo ids carry a station's id and token through an image request and back.
 */
#include "Tavelo/integration/widget/HomeWidgetModel.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

namespace tavelo {

std::optional<HomeWidgetStation> widgetTargetStation(const HomeWidgetSnapshot& snapshot,
                                                     const std::optional<std::string>& pinnedID) {
    if (pinnedID)
        if (auto pinned = snapshot.station(*pinnedID)) return pinned;
    if (snapshot.current) return snapshot.current;
    if (!snapshot.stations.empty()) return snapshot.stations.front();
    return std::nullopt;
}

std::string stationInitials(const std::optional<HomeWidgetStation>& station) {
    if (!station || station->name.empty()) return "T";
    std::string initials;
    int words = 0;
    const std::string_view name = station->name;
    std::size_t i = 0;
    // Runs of spaces are skipped without counting as words, so "Radio  Nova FM" gives "RN". Taking
    // whole grapheme clusters keeps a letter together with its combining accents.
    while (i < name.size() && words < 2) {
        if (name[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = name.find(' ', i);
        if (end == std::string_view::npos) end = name.size();
        const auto clusters = text::graphemeClusters(name.substr(i, end - i));
        if (!clusters.empty()) initials += clusters.front();
        ++words;
        i = end;
    }
    // Upper-casing comes last and can lengthen the text, as "ß" becomes "SS".
    return text::uppercased(initials);
}

HomeWidgetLayout homeWidgetLayout(const HomeWidgetSnapshot& snapshot, HomeWidgetFamily family) {
    // A current station alone is enough here, whereas the stations widget needs at least one quick
    // station.
    if (!snapshot.current && snapshot.stations.empty()) return HomeWidgetLayout::empty;
    return family == HomeWidgetFamily::systemMedium ? HomeWidgetLayout::medium : HomeWidgetLayout::small;
}

HomeWidgetLayout stationsWidgetLayout(const HomeWidgetSnapshot& snapshot) {
    return snapshot.stations.empty() ? HomeWidgetLayout::empty : HomeWidgetLayout::stations;
}

PlayPauseButtonModel playPauseButton(const HomeWidgetSnapshot& snapshot, const std::optional<HomeWidgetStation>& target) {
    PlayPauseButtonModel button;
    if (target) button.stationID = "toggle:" + target->id;
    else if (snapshot.current) button.stationID = "toggle:" + snapshot.current->id;
    else button.stationID = "toggle";
    // Pause is shown only if the button's own station is the one playing. While A plays, a widget
    // targeting B gets "toggle:B" and the play glyph. Without a target, any playback shows pause.
    button.showsPause = snapshot.playback.isPlaying &&
                        (!target || (snapshot.current && snapshot.current->id == target->id));
    return button;
}

std::vector<StationTileModel> stationTiles(const HomeWidgetSnapshot& snapshot) {
    std::vector<StationTileModel> tiles;
    for (const auto& s : snapshot.stations)
        tiles.push_back({s, snapshot.current && snapshot.current->id == s.id});
    return tiles;
}

std::optional<image::Image> readStationLogo(const std::optional<std::filesystem::path>& container,
                                            const std::optional<HomeWidgetStation>& station) {
    if (!station || !station->logoToken) return std::nullopt;
    const auto path = homeWidgetLogoFileURL(container, station->id, *station->logoToken);
    if (!path) return std::nullopt;
    auto read = foundation::readFileLimited(*path, kHomeWidgetLogoMaxBytes, true);
    if (read.status != foundation::FileReadResult::Status::ok) return std::nullopt;
    // The decoder gets a view into the bytes just read, so they must stay alive until decoding is
    // done.
    const auto* data = reinterpret_cast<const std::uint8_t*>(read.bytes.data());
    auto decoded = image::Image::decode(std::span<const std::uint8_t>(data, read.bytes.size()));
    if (!decoded || decoded->isNull()) return std::nullopt;
    return decoded;
}

std::optional<std::string> stationLogoID(const std::optional<HomeWidgetStation>& station) {
    if (!station || !station->logoToken) return std::nullopt;
    return station->id + "-" + *station->logoToken;
}

std::optional<HomeWidgetStation> stationFromLogoID(std::string_view logoID) {
    // A UUID text has exactly four hyphens, so the token follows the fifth.
    if (logoID.size() < 38 || logoID[36] != '-') return std::nullopt;
    // The id fills indexes 0 to 35, the hyphen is at 36 and the token starts at 37; the minimum of
    // 38 thus demands at least one token character. The name stays empty, as reading a logo needs
    // only id and token.
    return HomeWidgetStation{std::string(logoID.substr(0, 36)), {}, std::string(logoID.substr(37))};
}

}  // namespace tavelo
