#pragma once
// The swipe wrapper's QML side over SwipeRowModel: the content's offset, the
// revealed buttons, and the drag's changes and release. SwipeRows keeps one
// adapter per row identity of a list, all sharing the list's open row, so a
// delegate made anew (a move, a scroll) finds its row's state again.

#include "Tavelo/ui/SwipeRowModel.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavelo {

class SwipeRowAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double offset READ offset NOTIFY offsetChanged)
    // The last change is sprung (a release, another row opening), not dragged.
    Q_PROPERTY(bool animated READ animated NOTIFY offsetChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY offsetChanged)
    Q_PROPERTY(QVariantList leading READ leading CONSTANT)
    Q_PROPERTY(QVariantList trailing READ trailing CONSTANT)

public:
    SwipeRowAdapter(Uuid id, std::shared_ptr<SwipeOpenRow> openRow, std::vector<SwipeAction> leading,
                    std::vector<SwipeAction> trailing, QObject* parent = nullptr);

    double offset() const { return model_.currentOffset(); }
    bool animated() const { return animated_; }
    bool isOpen() const { return model_.settledOffset() != 0; }
    QVariantList leading() const { return actions(model_.leading()); }
    QVariantList trailing() const { return actions(model_.trailing()); }
    SwipeRowModel& model() { return model_; }

    Q_INVOKABLE void dragChanged(double tx) { model_.dragChanged(tx); }
    Q_INVOKABLE void dragEnded(double tx) { model_.dragEnded(tx); }
    Q_INVOKABLE void activate(const QString& actionID);
    Q_INVOKABLE void close() { model_.close(); }

Q_SIGNALS:
    void offsetChanged();

private:
    static QVariantList actions(const std::vector<SwipeAction>& list);
    SwipeRowModel model_;
    bool animated_ = false;
};

// One list's swipe rows.
class SwipeRows {
public:
    using Actions = std::pair<std::vector<SwipeAction>, std::vector<SwipeAction>>;  // leading, trailing

    explicit SwipeRows(QObject* owner, std::shared_ptr<SwipeOpenRow> openRow = std::make_shared<SwipeOpenRow>())
        : owner_(owner), openRow_(std::move(openRow)) {}

    // The row's adapter, made with `actions()` the first time.
    SwipeRowAdapter* row(const Uuid& id, const std::function<Actions()>& actions);
    // Rows whose identity left the list go (later: a delegate may still show them).
    void keepOnly(const std::set<Uuid>& ids);
    const std::shared_ptr<SwipeOpenRow>& openRow() const { return openRow_; }

private:
    QObject* owner_;
    std::shared_ptr<SwipeOpenRow> openRow_;
    std::map<Uuid, SwipeRowAdapter*> rows_;
};

}  // namespace tavelo
