#pragma once

#include "Platform/widgets/WidgetKit.h"

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>
#include <map>
#include <memory>

namespace tavelo {

// Relays a view's `perform(string)` signal (or any signal, to trigger()) to a function.
class IntentRelay : public QObject {
    Q_OBJECT
public:
    // Connects `signal` of `sender` (a normalised signature) to the relay's slot.
    static IntentRelay* relay(QObject* sender, const char* signal, std::function<void(QString)> handler);

    IntentRelay(std::function<void(QString)> handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}
public Q_SLOTS:
    void perform(const QString& value) {
        if (handler_) handler_(value);
    }
    void trigger() { perform({}); }
private:
    std::function<void(QString)> handler_;
};

// One drawn entry: the view item, the objects its properties hold, and what
// it was made from.
struct RenderedEntry {
    QQuickItem* item = nullptr;  // owned by `owner`
    std::unique_ptr<QObject> owner;
    QUrl component;
    QVariantMap properties;
};

// Turns entries into QML items with the plug-in's components (one compiled
// component per view, kept).
class WidgetRenderer {
public:
    WidgetRenderer(QQmlEngine& engine, const widgets::WidgetBundle& bundle);

    // The entry's view sized for the family inside `parent`; `perform` gets the
    // view's intent values. Nothing (and `error`) when the view fails to load.
    RenderedEntry render(const widgets::Widget& widget, widgets::WidgetFamily family,
                         const widgets::TimelineEntry& entry, QQuickItem* parent,
                         std::function<void(QString)> perform, QString* error = nullptr);

    enum class Update { unchanged, updated, replaced, failed };
    // Brings `shown` (empty, or drawn by render) to `entry`: the same view
    // with only the differing properties set when the entry's component is the
    // shown one's, else a new view in its place. `failed` keeps what is shown.
    Update update(RenderedEntry& shown, const widgets::Widget& widget, widgets::WidgetFamily family,
                  const widgets::TimelineEntry& entry, QQuickItem* parent, std::function<void(QString)> perform,
                  QString* error = nullptr);

    // The context a provider gets at `now`.
    static widgets::TimelineProviderContext context(widgets::WidgetFamily family, bool isPreview, widgets::Date now);

private:
    RenderedEntry create(const widgets::WidgetContent& content, std::unique_ptr<QObject> owner,
                         widgets::WidgetFamily family, QQuickItem* parent, std::function<void(QString)> perform,
                         QString* error);
    // Sets the differing properties on the shown view; false when it cannot
    // take them in place (another set of properties).
    static bool assign(RenderedEntry& shown, widgets::WidgetContent& content, QObject& owner, bool* changed);

    QQmlEngine& engine_;
    std::map<QUrl, std::unique_ptr<QQmlComponent>> components_;
};

}  // namespace tavelo
