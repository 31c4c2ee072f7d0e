/*
 * Creates the model without a QObject parent, leaving its lifetime to the script engine alone.
 */
#include "Tavelo/history/views/HistoryViews.h"

#include <QQmlEngine>

namespace tavelo {

QObject* HistoryViews::makeModel() {
    auto* model = new HistoryListModel(services_);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

}  // namespace tavelo
