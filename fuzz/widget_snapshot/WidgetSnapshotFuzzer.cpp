// Decodes arbitrary bytes as the widget snapshot file. Whatever decodes must
// round-trip, and no logo path it names may leave the logos folder; brought
// within the file's limits (long names, many choices), it still fits the
// reader's limit, keeps its quick stations and decodes to itself. The same
// bytes then go through the widget's side: the providers build entries from
// the file, the model decides target, initials, layout, button and tiles, and
// logo names read back from image requests stay inside "logos".
#include "Tavelo/integration/widget/HomeWidgetModel.h"
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "TaveloWidgetMacExtension/SnapshotProviders.h"

#include "Platform/foundation/AtomicFile.h"

#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void checkLogo(const tavelo::HomeWidgetStation& station) {
    if (!station.logoToken) return;
    const fs::path container = "/container";
    const auto file = tavelo::homeWidgetLogoFileURL(container, station.id, *station.logoToken);
    if (file && file->parent_path() != container / "logos") std::abort();
}

// A private container for this process: the providers read the file from it.
const fs::path& container() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("tavelo-fuzz-widget-" + std::to_string(::getpid()));
        fs::create_directories(d / "logos");
        return d;
    }();
    return dir;
}

void checkModel(const tavelo::HomeWidgetSnapshot& snapshot, const std::optional<std::string>& pin) {
    using namespace tavelo;
    const auto target = widgetTargetStation(snapshot, pin);
    const auto button = playPauseButton(snapshot, target);
    if (!button.stationID.starts_with("toggle")) std::abort();
    if (target && button.stationID != "toggle:" + target->id) std::abort();
    if (button.showsPause && !snapshot.playback.isPlaying) std::abort();
    const auto small = homeWidgetLayout(snapshot, HomeWidgetFamily::systemSmall);
    if ((small == HomeWidgetLayout::empty) != (!snapshot.current && snapshot.stations.empty())) std::abort();
    if (small != HomeWidgetLayout::empty && !target) std::abort();
    const auto tiles = stationTiles(snapshot);
    if (tiles.size() != snapshot.stations.size()) std::abort();
    for (const auto& t : tiles) {
        if (t.isCurrent && (!snapshot.current || snapshot.current->id != t.station.id)) std::abort();
        (void)stationInitials(t.station);
    }
    if (stationInitials(std::nullopt) != "T") std::abort();
    // Logos are read only through the checked path.
    (void)readStationLogo(container(), target);
}

// The writer's fit: within the reader's limit, the quick stations and current
// kept (names cut at a boundary), the choices a prefix of what they were.
void checkFit(tavelo::HomeWidgetSnapshot snapshot) {
    using namespace tavelo;
    // Longer names and more choices than any file may hold.
    if (!snapshot.stations.empty()) {
        std::string& name = snapshot.stations.front().name;
        while (!name.empty() && name.size() <= kHomeWidgetTextMaxBytes) name += name;
    }
    if (snapshot.allStations && !snapshot.allStations->empty())
        while (snapshot.allStations->size() <= kHomeWidgetChoiceMaxStations)
            snapshot.allStations->push_back(snapshot.allStations->at(snapshot.allStations->size() % 7 % snapshot.allStations->size()));
    const HomeWidgetSnapshot before = snapshot;
    fitHomeWidgetSnapshot(snapshot);
    const std::string bytes = snapshot.encode();
    if (bytes.size() > kHomeWidgetSnapshotMaxBytes) std::abort();
    const auto read = HomeWidgetSnapshot::decode(bytes);
    if (!read || !(*read == snapshot)) std::abort();
    if (snapshot.stations.size() != before.stations.size() || snapshot.current.has_value() != before.current.has_value())
        std::abort();
    auto cutFrom = [](const HomeWidgetStation& now, const HomeWidgetStation& was) {
        return now.id == was.id && now.logoToken == was.logoToken && now.name.size() <= kHomeWidgetTextMaxBytes &&
               was.name.starts_with(now.name);
    };
    for (std::size_t i = 0; i < snapshot.stations.size(); ++i)
        if (!cutFrom(snapshot.stations[i], before.stations[i])) std::abort();
    if (snapshot.current && !cutFrom(*snapshot.current, *before.current)) std::abort();
    if (snapshot.allStations.has_value() != before.allStations.has_value()) std::abort();
    if (snapshot.allStations) {
        if (snapshot.allStations->size() > kHomeWidgetChoiceMaxStations) std::abort();
        for (std::size_t i = 0; i < snapshot.allStations->size(); ++i)
            if (!cutFrom(snapshot.allStations->at(i), before.allStations->at(i))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // An image request's name never leads outside "logos".
    if (auto named = tavelo::stationFromLogoID(bytes)) {
        const auto file = tavelo::homeWidgetLogoFileURL(container(), named->id, *named->logoToken);
        if (file && file->parent_path() != container() / "logos") std::abort();
    }

    const auto snapshot = tavelo::HomeWidgetSnapshot::decode(bytes);

    // The providers read the same bytes from the file.
    const fs::path file = container() / "homeWidgetSnapshot.json";
    if (!tavelo::foundation::writeFileAtomically(file, bytes)) std::abort();
    const tavelo::ConfigurableSnapshotProvider provider([] { return std::optional(container()); });
    const tavelo::widgets::TimelineProviderContext context{tavelo::widgets::WidgetFamily::systemSmall, {170, 170},
                                                          false, tavelo::widgets::Date{}};
    const std::optional<std::string> pin =
        snapshot && !snapshot->stations.empty() ? std::optional(snapshot->stations.back().id) : std::nullopt;
    const auto timeline = provider.timeline({pin}, context);
    if (timeline.entries.size() != 1) std::abort();
    const auto& entry = dynamic_cast<const tavelo::SnapshotEntry&>(*timeline.entries.front());
    if (snapshot ? !(entry.snapshot == *snapshot) : !(entry.snapshot == tavelo::emptyHomeWidgetSnapshot())) std::abort();

    checkModel(entry.snapshot, pin);
    checkModel(entry.snapshot, std::string(bytes.substr(0, 40)));
    if (!snapshot) return 0;

    const auto again = tavelo::HomeWidgetSnapshot::decode(snapshot->encode());
    if (!again || !(*again == *snapshot)) std::abort();
    checkFit(*snapshot);
    for (const auto& s : snapshot->stations) checkLogo(s);
    if (snapshot->allStations)
        for (const auto& s : *snapshot->allStations) checkLogo(s);
    if (snapshot->current) checkLogo(*snapshot->current);
    return 0;
}
