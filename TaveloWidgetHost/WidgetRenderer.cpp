#include "TaveloWidgetHost/WidgetRenderer.h"

#include <QMetaMethod>

namespace tavelo {

IntentRelay* IntentRelay::relay(QObject* sender, const char* signal, std::function<void(QString)> handler) {
    auto* relay = new IntentRelay(std::move(handler), sender);
    const auto* meta = sender->metaObject();
    const int index = meta->indexOfSignal(signal);
    if (index < 0) return relay;
    const QMetaMethod method = meta->method(index);
    const char* slot = method.parameterCount() == 1 ? "perform(QString)" : "trigger()";
    QObject::connect(sender, method, relay, relay->metaObject()->method(relay->metaObject()->indexOfSlot(slot)));
    return relay;
}

WidgetRenderer::WidgetRenderer(QQmlEngine& engine, const widgets::WidgetBundle& bundle) : engine_(engine) {
    engine_.addImportPath(bundle.importPath.toString());
}

widgets::TimelineProviderContext WidgetRenderer::context(widgets::WidgetFamily family, bool isPreview,
                                                         widgets::Date now) {
    return {family, widgets::defaultSize(family), isPreview, now};
}

RenderedEntry WidgetRenderer::render(const widgets::Widget& widget, widgets::WidgetFamily family,
                                     const widgets::TimelineEntry& entry, QQuickItem* parent,
                                     std::function<void(QString)> perform, QString* error) {
    RenderedEntry rendered;
    rendered.owner = std::make_unique<QObject>();
    const auto content = widget.content(entry, family, rendered.owner.get());
    auto& component = components_[content.component];
    if (!component) component = std::make_unique<QQmlComponent>(&engine_, content.component, QQmlComponent::PreferSynchronous);
    if (component->isError()) {
        if (error) *error = component->errorString();
        return {};
    }
    QObject* object = component->createWithInitialProperties(content.properties, engine_.rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        if (error) *error = component->errorString();
        return {};
    }
    item->setParent(rendered.owner.get());
    item->setParentItem(parent);
    const auto size = widgets::defaultSize(family);
    item->setSize(QSizeF(size.width, size.height));
    IntentRelay::relay(item, "perform(QString)", std::move(perform));
    rendered.item = item;
    return rendered;
}

}  // namespace tavelo
