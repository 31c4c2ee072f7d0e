/*
 * Carries each list row's swipe state from its model to QML and keeps one adapter per row id.
 * Model changes leave as offsetChanged; a tapped button comes back through activate() as the id
 * text that actions() gave out.
 */
#include "Tavelo/ui/views/SwipeRowAdapter.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace tavelo {

SwipeRowAdapter::SwipeRowAdapter(Uuid id, std::shared_ptr<SwipeOpenRow> openRow, std::vector<SwipeAction> leading,
                                 std::vector<SwipeAction> trailing, QObject* parent)
    : QObject(parent), model_(id, std::move(openRow), std::move(leading), std::move(trailing)) {
    model_.onChanged = [this](bool animated) {
        // Stored before the signal, because animated shares this notifier and bindings read it
        // during the emit.
        animated_ = animated;
        Q_EMIT offsetChanged();
    };
}

void SwipeRowAdapter::activate(const QString& actionID) {
    if (const auto id = Uuid::parse(actionID.toStdString())) model_.activate(*id);
}

QVariantList SwipeRowAdapter::actions(const std::vector<SwipeAction>& list) {
    QVariantList out;
    for (const auto& a : list) {
        out.push_back(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(a.id.uuidString())},
            {QStringLiteral("title"), QCoreApplication::translate("SwipeRow", a.title.c_str())},
            {QStringLiteral("symbol"), QString::fromStdString(a.systemImage)},
            {QStringLiteral("tint"), QString::fromStdString(a.tint)},
        });
    }
    return out;
}

SwipeRowAdapter* SwipeRows::row(const Uuid& id, const std::function<Actions()>& actions) {
    auto& slot = rows_[id];
    // actions() runs only for an empty slot, so a known row keeps the buttons it was made with.
    if (!slot) {
        auto [leading, trailing] = actions();
        slot = new SwipeRowAdapter(id, openRow_, std::move(leading), std::move(trailing), owner_);
    }
    return slot;
}

void SwipeRows::keepOnly(const std::set<Uuid>& ids) {
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (ids.count(it->first)) {
            ++it;
            continue;
        }
        // The entry goes at once but the object only from the event loop; asking for the same id
        // meanwhile makes a new adapter.
        it->second->deleteLater();
        it = rows_.erase(it);
    }
}

}  // namespace tavelo
