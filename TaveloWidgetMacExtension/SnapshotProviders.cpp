/*
 * Supplies the widgets with timeline entries made from the application's snapshot file. Both
 * providers share the reading and the fallbacks in the base class; they differ in the virtual
 * pinnedID, which the configurable one derives from the user's choice. Placeholders use sample
 * data and do not touch the file.
 */
#include "TaveloWidgetMacExtension/SnapshotProviders.h"

#include <memory>

namespace tavelo {

// The parameters hide the members of the same name, so the moves take from the parameters. The
// date belongs to the base class and is therefore set in the body.
SnapshotEntry::SnapshotEntry(widgets::Date date, HomeWidgetSnapshot snapshot, std::optional<std::string> pinnedID)
    : snapshot(std::move(snapshot)), pinnedID(std::move(pinnedID)) {
    this->date = date;
}

SnapshotEntry SnapshotEntry::sample(widgets::Date now) {
    HomeWidgetSnapshot s;
    s.stations = {{"1", "Radio Aurora", std::nullopt},
                  {"2", "Jazz Lounge", std::nullopt},
                  {"3", "City Beats", std::nullopt}};
    s.current = s.stations.front();
    s.playback = {true, std::string("The Night Owls"), std::string("Evening Song")};
    return SnapshotEntry(now, std::move(s), std::nullopt);
}

const HomeWidgetSnapshot& emptyHomeWidgetSnapshot() {
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid; entries take a copy.
    static const HomeWidgetSnapshot empty;
    return empty;
}

std::optional<HomeWidgetSnapshot> readWidgetSnapshot(const ContainerLocator& container) {
    // An empty locator function counts as no container, since calling it would throw.
    const auto path = homeWidgetSnapshotURL(container ? container() : std::nullopt);
    if (!path) return std::nullopt;
    return readHomeWidgetSnapshot(*path);
}

widgets::EntryPointer SnapshotProvider::placeholder(const widgets::TimelineProviderContext& context) const {
    return std::make_shared<SnapshotEntry>(SnapshotEntry::sample(context.now));
}

widgets::EntryPointer SnapshotProvider::snapshot(const widgets::WidgetConfiguration& configuration,
                                                 const widgets::TimelineProviderContext& context) const {
    auto pinned = pinnedID(configuration);
    // The real file wins even in a preview. Without one, a preview shows the sample stations and a
    // placed widget the empty snapshot; the pin is kept in each case.
    if (auto read = readWidgetSnapshot(container_))
        return std::make_shared<SnapshotEntry>(context.now, std::move(*read), std::move(pinned));
    if (context.isPreview)
        return std::make_shared<SnapshotEntry>(context.now, SnapshotEntry::sample(context.now).snapshot,
                                               std::move(pinned));
    return std::make_shared<SnapshotEntry>(context.now, emptyHomeWidgetSnapshot(), std::move(pinned));
}

widgets::Timeline SnapshotProvider::timeline(const widgets::WidgetConfiguration& configuration,
                                             const widgets::TimelineProviderContext& context) const {
    auto read = readWidgetSnapshot(container_);
    widgets::Timeline timeline;
    timeline.entries.push_back(std::make_shared<SnapshotEntry>(
        context.now, read ? std::move(*read) : emptyHomeWidgetSnapshot(), pinnedID(configuration)));
    // The timeline has a single entry and asks for the next one 3600 seconds later: an entry made
    // at 10:00 is due for reload at 11:00. Unlike snapshot(), it does not fall back to sample
    // data.
    timeline.policy = widgets::TimelineReloadPolicy::after(context.now + kTimelineReloadInterval);
    return timeline;
}

TaveloWidgetConfigurationIntent ConfigurableSnapshotProvider::intent(const widgets::WidgetConfiguration& configuration) {
    TaveloWidgetConfigurationIntent intent;
    // Just the ID is known here, so the name stays empty. Without a choice the intent keeps its
    // default station.
    if (configuration.choiceID) intent.station = WidgetStationChoice{*configuration.choiceID, {}};
    return intent;
}

std::optional<std::string> ConfigurableSnapshotProvider::pinnedID(
    const widgets::WidgetConfiguration& configuration) const {
    return intent(configuration).pinnedID();
}

}  // namespace tavelo
