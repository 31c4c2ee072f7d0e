/*
 * Turns timeline entries into QML items and keeps a shown item up to date. Rendering gives the
 * widget a fresh QObject to own the objects its content points to, then builds the item from a
 * cached component and returns item and owner together. Updating asks the widget for new content
 * and first tries to write the differences into the shown item. When the component or the set of
 * property names differs, it builds a new item and swaps it in. A relay parented to the item
 * carries its signal to the caller's function.
 */
#include "TaveloWidgetHost/WidgetRenderer.h"

#include <QMetaMethod>

namespace tavelo {

// The relay is a child of the sender and is deleted with it, so callers may ignore the returned
// pointer.
IntentRelay* IntentRelay::relay(QObject* sender, const char* signal, std::function<void(QString)> handler) {
    auto* relay = new IntentRelay(std::move(handler), sender);
    const auto* meta = sender->metaObject();
    const int index = meta->indexOfSignal(signal);
    // Without such a signal the relay is returned unconnected and the handler is not called
    // through it.
    if (index < 0) return relay;
    const QMetaMethod method = meta->method(index);
    // A signal with one parameter passes its value on; any other count goes to trigger(), which
    // calls the handler with an empty string.
    const char* slot = method.parameterCount() == 1 ? "perform(QString)" : "trigger()";
    QObject::connect(sender, method, relay, relay->metaObject()->method(relay->metaObject()->indexOfSlot(slot)));
    return relay;
}

WidgetRenderer::WidgetRenderer(QQmlEngine& engine, const widgets::WidgetBundle& bundle) : engine_(engine) {
    // The path must be known to the engine before a component that imports the bundle's module is
    // created.
    engine_.addImportPath(bundle.importPath.toString());
}

widgets::TimelineProviderContext WidgetRenderer::context(widgets::WidgetFamily family, bool isPreview,
                                                         widgets::Date now) {
    return {family, widgets::defaultSize(family), isPreview, now};
}

RenderedEntry WidgetRenderer::render(const widgets::Widget& widget, widgets::WidgetFamily family,
                                     const widgets::TimelineEntry& entry, QQuickItem* parent,
                                     std::function<void(QString)> perform, QString* error) {
    auto owner = std::make_unique<QObject>();
    const auto content = widget.content(entry, family, owner.get());
    // Moving the unique_ptr leaves the QObject where it is, so the object pointers inside content
    // stay valid.
    return create(content, std::move(owner), family, parent, std::move(perform), error);
}

RenderedEntry WidgetRenderer::create(const widgets::WidgetContent& content, std::unique_ptr<QObject> owner,
                                     widgets::WidgetFamily family, QQuickItem* parent,
                                     std::function<void(QString)> perform, QString* error) {
    // The first use of a URL inserts a null pointer that the next line fills. A component that
    // failed to load stays in the map, so later calls report its error again without reloading.
    auto& component = components_[content.component];
    if (!component) component = std::make_unique<QQmlComponent>(&engine_, content.component, QQmlComponent::PreferSynchronous);
    if (component->isError()) {
        if (error) *error = component->errorString();
        return {};
    }
    // The properties are set before the item's creation completes, so its bindings start with the
    // entry's values.
    QObject* object = component->createWithInitialProperties(content.properties, engine_.rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        // The root may be an object that is no item, which nobody else owns here; deleting null is
        // harmless. The content's objects go with the owner on return.
        delete object;
        if (error) *error = component->errorString();
        return {};
    }
    RenderedEntry rendered;
    rendered.owner = std::move(owner);
    // Two parents are needed: the QObject parent decides when the item is deleted, the item parent
    // where it is drawn.
    item->setParent(rendered.owner.get());
    item->setParentItem(parent);
    const auto size = widgets::defaultSize(family);
    item->setSize(QSizeF(size.width, size.height));
    IntentRelay::relay(item, "perform(QString)", std::move(perform));
    rendered.item = item;
    rendered.component = content.component;
    rendered.properties = content.properties;
    return rendered;
}

bool WidgetRenderer::assign(RenderedEntry& shown, widgets::WidgetContent& content, QObject& owner, bool* changed) {
    // The check comes before the first write, so a false result leaves both the view and the
    // content untouched for create. QVariantMap keeps its keys sorted, so the order of insertion
    // does not matter.
    if (content.properties.keys() != shown.properties.keys()) return false;
    for (auto it = content.properties.begin(); it != content.properties.end(); ++it) {
        QVariant& was = shown.properties[it.key()];
        auto* wasObject = was.value<QObject*>();
        auto* nextObject = it.value().value<QObject*>();
        // Two objects of the same class that offer assign(QObject*) are merged: the shown object
        // stays bound in the view and takes over the new one's data. The new object stays with the
        // update's owner.
        if (wasObject && nextObject && wasObject->metaObject() == nextObject->metaObject() &&
            wasObject->metaObject()->indexOfMethod("assign(QObject*)") >= 0) {
            bool differed = false;
            QMetaObject::invokeMethod(wasObject, "assign", Q_RETURN_ARG(bool, differed), Q_ARG(QObject*, nextObject));
            *changed = *changed || differed;
            continue;
        }
        if (was == it.value()) continue;
        // A replaced object moves to the shown entry's owner; the old one goes with the update's.
        if (nextObject && nextObject->parent() == &owner) nextObject->setParent(shown.owner.get());
        if (wasObject && wasObject->parent() == shown.owner.get()) wasObject->setParent(&owner);
        // The new object has already changed owner here, and the old one lives until update
        // returns, so the view is never bound to a deleted object during the switch.
        shown.item->setProperty(it.key().toUtf8().constData(), it.value());
        was = it.value();
        *changed = true;
    }
    return true;
}

WidgetRenderer::Update WidgetRenderer::update(RenderedEntry& shown, const widgets::Widget& widget,
                                              widgets::WidgetFamily family, const widgets::TimelineEntry& entry,
                                              QQuickItem* parent, std::function<void(QString)> perform,
                                              QString* error) {
    auto owner = std::make_unique<QObject>();
    auto content = widget.content(entry, family, owner.get());
    if (shown.item && shown.component == content.component) {
        bool changed = false;
        // Leaving here destroys the update's owner with the objects that were not taken over. The
        // shown view keeps the relay and handler it was created with.
        if (assign(shown, content, *owner, &changed)) return changed ? Update::updated : Update::unchanged;
    }
    // The new item is complete before the old one is released, which lets a failure leave the
    // shown entry as it was.
    auto rendered = create(content, std::move(owner), family, parent, std::move(perform), error);
    if (!rendered.item) return Update::failed;
    shown = std::move(rendered);  // the previous view goes with its owner
    return Update::replaced;
}

}  // namespace tavelo
