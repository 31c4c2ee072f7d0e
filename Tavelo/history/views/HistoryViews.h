#pragma once
// Makes the History tab's model: a new one (with a new HistoryViewModel) for
// every History view the panel builds, on the main thread.

#include "Tavelo/history/views/HistoryListModel.h"

#include <QObject>

namespace tavelo {

class HistoryViews final : public QObject {
    Q_OBJECT
public:
    explicit HistoryViews(HistoryListModel::Services services, QObject* parent = nullptr)
        : QObject(parent), services_(std::move(services)) {}
    // Owned by the view that asks (the script engine frees it with the view).
    Q_INVOKABLE QObject* makeModel();

private:
    HistoryListModel::Services services_;
};

}  // namespace tavelo
