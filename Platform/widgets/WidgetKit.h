#pragma once
// The contract between the widget host and a widget plug-in: what a plug-in
// offers (a bundle of widgets, each with its provider of timelines and the QML
// component that draws an entry) and the one C entry point the host finds with
// dlopen. Host and plug-in must be built against the same version of this
// header: the entry point carries kWidgetKitABIVersion and the host refuses any
// other value before touching anything else.

#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::widgets {

inline constexpr int kWidgetKitABIVersion = 1;

using Date = std::chrono::system_clock::time_point;

enum class WidgetFamily { systemSmall, systemMedium };

struct WidgetSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WidgetSize&, const WidgetSize&) = default;
};

// Points: small 170×170, medium 364×170.
WidgetSize defaultSize(WidgetFamily family);
const char* familyName(WidgetFamily family);  // "systemSmall", "systemMedium"
std::optional<WidgetFamily> familyFromName(std::string_view name);

// What a provider knows about the request. `now` comes from the host's clock.
struct TimelineProviderContext {
    WidgetFamily family = WidgetFamily::systemSmall;
    WidgetSize displaySize;
    bool isPreview = false;  // the gallery
    Date now;
};

struct TimelineEntry {
    virtual ~TimelineEntry() = default;
    Date date;
};
using EntryPointer = std::shared_ptr<const TimelineEntry>;

struct TimelineReloadPolicy {
    enum class Kind { atEnd, after, never };
    Kind kind = Kind::atEnd;
    Date date;  // for after
    static TimelineReloadPolicy after(Date date) { return {Kind::after, date}; }
    static TimelineReloadPolicy never() { return {Kind::never, {}}; }
};

struct Timeline {
    std::vector<EntryPointer> entries;
    TimelineReloadPolicy policy;
};

// A configurable widget's choice (an id and the name shown in the menu).
struct ConfigurationChoice {
    std::string id;
    std::string name;
    friend bool operator==(const ConfigurationChoice&, const ConfigurationChoice&) = default;
};

// The configuration the user gave a placed widget: the chosen id, if any.
struct WidgetConfiguration {
    std::optional<std::string> choiceID;
};

class TimelineProvider {
public:
    virtual ~TimelineProvider() = default;
    virtual EntryPointer placeholder(const TimelineProviderContext& context) const = 0;
    virtual EntryPointer snapshot(const WidgetConfiguration& configuration,
                                  const TimelineProviderContext& context) const = 0;
    virtual Timeline timeline(const WidgetConfiguration& configuration,
                              const TimelineProviderContext& context) const = 0;
};

// How the user configures a widget: not at all, or by picking one of the
// query's choices (the menu's "choose station").
struct ChoiceQueryConfiguration {
    std::string intentTitle;     // "Tavelo Widget"
    std::string parameterTitle;  // "Station"
    std::function<std::vector<ConfigurationChoice>()> suggestedEntities;
    std::function<ConfigurationChoice()> defaultResult;
};

// What draws one entry: a QML component and the properties to set on it.
// The component's root declares `signal perform(string intentValue)`, which
// the host runs as the widget's intent. When the next entry names the same
// component, the host keeps the view and sets only the properties that
// differ; a QObject property whose class offers
// `Q_INVOKABLE bool assign(QObject* next)` takes the next one's contents in
// place (true when something changed) instead of being replaced.
struct WidgetContent {
    QUrl component;
    QVariantMap properties;
};

struct Widget {
    std::string kind;
    std::string displayName;
    std::string description;
    std::vector<WidgetFamily> supportedFamilies;
    std::optional<ChoiceQueryConfiguration> configuration;  // none: static
    std::shared_ptr<TimelineProvider> provider;
    // The content of an entry; `parent` owns any QObject put in the properties.
    std::function<WidgetContent(const TimelineEntry& entry, WidgetFamily family, QObject* parent)> content;
    std::string widgetURL;  // opened by a click outside the buttons
};

struct WidgetBundle {
    std::vector<Widget> widgets;
    // QML import path of the components (a "qrc:" folder).
    QUrl importPath;

    const Widget* widget(std::string_view kind) const;
};

}  // namespace tavelo::widgets

extern "C" {
// The plug-in's one exported symbol, "tavelo_widget_extension".
struct TaveloWidgetExtension {
    int abiVersion;  // kWidgetKitABIVersion
    tavelo::widgets::WidgetBundle* (*createBundle)();
    void (*destroyBundle)(tavelo::widgets::WidgetBundle*);
};
typedef const TaveloWidgetExtension* (*TaveloWidgetExtensionEntry)();
}
inline constexpr const char* kTaveloWidgetExtensionSymbol = "tavelo_widget_extension";
