/*
 * Builds the widget bundle and exports it from the plug-in through a C entry point. Providers read
 * snapshots into entries, and the content functions turn an entry into a QML view URL with its
 * property map, choosing the empty view when the layout calls for it. The widgets share one logo
 * cache, held by a shared pointer in their content functions. The same container locator feeds the
 * providers, the logos and the station choices. Creating the bundle also registers the native
 * image type that QML needs.
 */
#include "TaveloWidgetMacExtension/TaveloWidgetMacBundle.h"

#include "TaveloWidgetMacExtension/LogoCache.h"
#include "TaveloWidgetMacExtension/RoundedImage.h"
#include "TaveloWidgetMacExtension/StationTileListModel.h"

#include "Tavelo/integration/widget/HomeWidgetModel.h"

#include "Platform/foundation/XdgPaths.h"
#include "Platform/ui/SymbolMap.h"

#include <QtQml/qqml.h>

namespace tavelo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The name is the QML file's base name, so "SmallWidgetView" selects SmallWidgetView.qml in the
// plug-in's resources.
QUrl view(const char* name) {
    return QUrl(QStringLiteral("qrc:/tavelo-widget/TaveloWidget/%1.qml").arg(QLatin1String(name)));
}

// Looked up on every entry: a replaced logo file shows at the next reload.
struct Logos {
    ContainerLocator container;
    LogoCache cache;
    QImage operator()(const std::optional<HomeWidgetStation>& station) {
        return cache.logo(container ? container() : std::nullopt, station);
    }
};

// The parent owns the new model. The renderer passes the owner of the entry being drawn, so the
// model lives as long as that entry or until it is replaced. Tiles keep the order stationTiles
// returns.
QObject* tileModel(const HomeWidgetSnapshot& snapshot, Logos& logos, QObject* parent) {
    std::vector<StationTileListModel::Tile> tiles;
    for (const auto& t : stationTiles(snapshot))
        tiles.push_back({qs(t.station.id), qs(t.station.name), logos(t.station), qs(stationInitials(t.station)),
                         t.isCurrent});
    return new StationTileListModel(std::move(tiles), parent);
}

widgets::WidgetContent emptyContent() {
    return {view("EmptyStateView"), {{QStringLiteral("symbolGlyph"), ui::SymbolMap::glyph("radio")}}};
}

widgets::WidgetContent homeContent(const SnapshotEntry& entry, widgets::WidgetFamily family, Logos& logos,
                                   QObject* parent) {
    const auto& snapshot = entry.snapshot;
    // Any family other than systemMedium is laid out as small.
    const auto layout = homeWidgetLayout(snapshot, family == widgets::WidgetFamily::systemMedium
                                                       ? HomeWidgetFamily::systemMedium
                                                       : HomeWidgetFamily::systemSmall);
    if (layout == HomeWidgetLayout::empty) return emptyContent();
    // The target comes first because the button, the name, the logo and the initials are all
    // derived from it. A pinned ID takes part in this choice.
    const auto target = widgetTargetStation(snapshot, entry.pinnedID);
    const auto button = playPauseButton(snapshot, target);
    // Without a target station the title falls back to the application's name, and the logo is a
    // null image.
    QVariantMap p{{QStringLiteral("name"), target ? qs(target->name) : QStringLiteral("Tavelo")},
                  {QStringLiteral("logoImage"), logos(target)},
                  {QStringLiteral("initials"), qs(stationInitials(target))},
                  {QStringLiteral("buttonGlyph"), ui::SymbolMap::glyph(button.symbol())},
                  {QStringLiteral("buttonIntent"), qs(button.stationID)}};
    // The small view returns before the tile model is built, so its property map has no tiles or
    // showsTiles.
    if (layout == HomeWidgetLayout::small) return {view("SmallWidgetView"), p};
    // The model is stored as a QObject pointer, the type the renderer looks for when it tries to
    // merge the new rows into the shown model.
    p.insert(QStringLiteral("tiles"), QVariant::fromValue(tileModel(snapshot, logos, parent)));
    p.insert(QStringLiteral("showsTiles"), !snapshot.stations.empty());
    return {view("MediumWidgetView"), p};
}

widgets::WidgetContent stationsContent(const SnapshotEntry& entry, Logos& logos, QObject* parent) {
    if (stationsWidgetLayout(entry.snapshot) == HomeWidgetLayout::empty) return emptyContent();
    return {view("StationsWidgetView"),
            {{QStringLiteral("tiles"), QVariant::fromValue(tileModel(entry.snapshot, logos, parent))}}};
}

const SnapshotEntry& snapshotEntry(const widgets::TimelineEntry& entry) {
    // The reference form of the cast throws std::bad_cast for an entry of another type, so the
    // content functions must be paired with the snapshot providers.
    return dynamic_cast<const SnapshotEntry&>(entry);
}

}  // namespace

// The locator is copied into each user and called again on every read, so a container that appears
// later is picked up without rebuilding the bundle.
widgets::WidgetBundle makeTaveloWidgetMacBundle(ContainerLocator container) {
    using widgets::WidgetFamily;
    auto configurable = std::make_shared<ConfigurableSnapshotProvider>(container);
    auto fixed = std::make_shared<SnapshotProvider>(container);
    // The content functions hold this pointer by value, which keeps the cache alive after this
    // function returns and lets a logo decoded for one widget serve the others.
    auto logos = std::make_shared<Logos>(Logos{container, {}});

    widgets::ChoiceQueryConfiguration configuration;
    configuration.intentTitle = TaveloWidgetConfigurationIntent::title;
    configuration.parameterTitle = TaveloWidgetConfigurationIntent::stationParameterTitle;
    // The choices are queried when the function is called, not when the bundle is built.
    configuration.suggestedEntities = [container] {
        std::vector<widgets::ConfigurationChoice> out;
        for (auto& c : WidgetStationChoiceQuery(container ? container() : std::nullopt).suggestedEntities())
            out.push_back({std::move(c.id), std::move(c.name)});
        return out;
    };
    configuration.defaultResult = [] {
        // The default choice is asked for without a container, so it does not depend on stored
        // stations.
        const auto c = WidgetStationChoiceQuery(std::nullopt).defaultResult();
        return widgets::ConfigurationChoice{c.id, c.name};
    };

    widgets::WidgetBundle bundle;
    bundle.importPath = QUrl(QStringLiteral("qrc:/tavelo-widget"));
    // The small widget is the one with a configuration, and it gets the provider that turns the
    // choice into a pin.
    bundle.widgets.push_back({kTaveloSmallWidget, "Tavelo", "Choose which station the widget shows and plays.",
                              {WidgetFamily::systemSmall}, configuration, configurable,
                              [logos](const widgets::TimelineEntry& e, WidgetFamily f, QObject* parent) {
                                  return homeContent(snapshotEntry(e), f, *logos, parent);
                              },
                              kTaveloWidgetURL});
    // This widget and the medium one share the provider that does not pin.
    bundle.widgets.push_back({kTaveloStationsWidget, "Favorite Stations", "Tap to play one of your top favorites.",
                              {WidgetFamily::systemSmall}, std::nullopt, fixed,
                              [logos](const widgets::TimelineEntry& e, WidgetFamily, QObject* parent) {
                                  return stationsContent(snapshotEntry(e), *logos, parent);
                              },
                              kTaveloWidgetURL});
    bundle.widgets.push_back({kTaveloMediumWidget, "Tavelo", "Now Playing and your favorite stations.",
                              {WidgetFamily::systemMedium}, std::nullopt, fixed,
                              [logos](const widgets::TimelineEntry& e, WidgetFamily f, QObject* parent) {
                                  // The medium widget has no configuration: never a pin.
                                  SnapshotEntry unpinned(e.date, snapshotEntry(e).snapshot, std::nullopt);
                                  return homeContent(unpinned, f, *logos, parent);
                              },
                              kTaveloWidgetURL});
    return bundle;
}

}  // namespace tavelo

namespace {

tavelo::widgets::WidgetBundle* createBundle() {
    // A function-local static runs its initialiser once, so creating several bundles registers the
    // type a single time. It has to happen before a view that imports the module is loaded.
    static const bool registered = [] {
        qmlRegisterType<tavelo::RoundedImage>("TaveloWidget.Native", 1, 0, "RoundedImage");
        return true;
    }();
    (void)registered;
    return new tavelo::widgets::WidgetBundle(tavelo::makeTaveloWidgetMacBundle(
        [] { return std::optional(tavelo::foundation::appdirs::sharedContainerDirectory()); }));
}

// The bundle is deleted by the library that allocated it, so both sides use the same allocator and
// class layout.
void destroyBundle(tavelo::widgets::WidgetBundle* bundle) { delete bundle; }

}  // namespace

// C linkage keeps the symbol name unmangled and default visibility exports it, so a host can find
// it by name. The returned table is static and must not be freed; it carries the ABI version
// beside the create and destroy functions.
extern "C" __attribute__((visibility("default"))) const TaveloWidgetExtension* tavelo_widget_extension() {
    static const TaveloWidgetExtension extension{tavelo::widgets::kWidgetKitABIVersion, createBundle, destroyBundle};
    return &extension;
}
