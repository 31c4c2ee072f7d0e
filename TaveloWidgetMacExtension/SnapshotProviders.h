#pragma once
// The timeline entry and the two providers of the widgets: every request reads
// the snapshot file anew; only the empty snapshot is kept.

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "Tavelo/integration/widget/WidgetIntents.h"

#include "Platform/widgets/WidgetKit.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavelo {

struct SnapshotEntry final : widgets::TimelineEntry {
    HomeWidgetSnapshot snapshot;
    std::optional<std::string> pinnedID;

    SnapshotEntry(widgets::Date date, HomeWidgetSnapshot snapshot, std::optional<std::string> pinnedID);
    // The placeholder and gallery entry: three sample stations, playing.
    static SnapshotEntry sample(widgets::Date now);
};

// The snapshot shown when no file can be read.
const HomeWidgetSnapshot& emptyHomeWidgetSnapshot();

inline constexpr std::chrono::seconds kTimelineReloadInterval{3600};

using ContainerLocator = std::function<std::optional<std::filesystem::path>()>;

// Reads the snapshot file: nothing without a container, file, or valid content.
std::optional<HomeWidgetSnapshot> readWidgetSnapshot(const ContainerLocator& container);

// The static widgets' provider.
class SnapshotProvider : public widgets::TimelineProvider {
public:
    explicit SnapshotProvider(ContainerLocator container) : container_(std::move(container)) {}
    widgets::EntryPointer placeholder(const widgets::TimelineProviderContext& context) const override;
    widgets::EntryPointer snapshot(const widgets::WidgetConfiguration& configuration,
                                   const widgets::TimelineProviderContext& context) const override;
    widgets::Timeline timeline(const widgets::WidgetConfiguration& configuration,
                               const widgets::TimelineProviderContext& context) const override;

protected:
    // The static widgets never pin a station.
    virtual std::optional<std::string> pinnedID(const widgets::WidgetConfiguration&) const { return std::nullopt; }

private:
    ContainerLocator container_;
};

// The configurable small widget's provider: the configuration's station choice
// pins a station; none or "last-played" follows the application.
class ConfigurableSnapshotProvider final : public SnapshotProvider {
public:
    using SnapshotProvider::SnapshotProvider;
    static TaveloWidgetConfigurationIntent intent(const widgets::WidgetConfiguration& configuration);

protected:
    std::optional<std::string> pinnedID(const widgets::WidgetConfiguration& configuration) const override;
};

}  // namespace tavelo
