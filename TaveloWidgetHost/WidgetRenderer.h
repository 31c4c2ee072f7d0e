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

// One drawn entry: the view item and the objects its properties hold.
struct RenderedEntry {
    QQuickItem* item = nullptr;  // owned by `owner`
    std::unique_ptr<QObject> owner;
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

    // The context a provider gets at `now`.
    static widgets::TimelineProviderContext context(widgets::WidgetFamily family, bool isPreview, widgets::Date now);

private:
    QQmlEngine& engine_;
    std::map<QUrl, std::unique_ptr<QQmlComponent>> components_;
};

}  // namespace tavelo
