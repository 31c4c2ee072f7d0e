/*
 * Exposes a fixed list of station tiles to QML and can take over the rows of another such model.
 * Rows are compared by position: shared ones are updated with the roles that differ, then the tail
 * is added or removed. The signals of each step let attached views follow without a reset.
 */
#include "TaveloWidgetMacExtension/StationTileListModel.h"

#include <algorithm>

namespace tavelo {

StationTileListModel::StationTileListModel(std::vector<Tile> tiles, QObject* parent)
    : QAbstractListModel(parent), tiles_(std::move(tiles)) {}

int StationTileListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a question about a row's children, and a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(tiles_.size());
}

QVariant StationTileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Tile& t = tiles_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case stationIDRole: return t.stationID;
    case nameRole: return t.name;
    case imageRole: return t.image;
    case initialsRole: return t.initials;
    case isCurrentRole: return t.isCurrent;
    default: return {};
    }
}

// Delegates read the values by these names, so a renamed role must be renamed in the QML as well.
QHash<int, QByteArray> StationTileListModel::roleNames() const {
    return {{stationIDRole, "stationID"},
            {nameRole, "name"},
            {imageRole, "image"},
            {initialsRole, "initials"},
            {isCurrentRole, "isCurrent"}};
}

// The result tells the caller whether the view changed. An object of another class, null, or the
// model itself changes nothing and gives false. The other model's rows are copied, so it may be
// deleted afterwards.
bool StationTileListModel::assign(QObject* other) {
    auto* from = qobject_cast<StationTileListModel*>(other);
    if (!from || from == this) return false;
    std::vector<Tile>& next = from->tiles_;
    bool changed = false;
    const int shared = static_cast<int>(std::min(tiles_.size(), next.size()));
    for (int row = 0; row < shared; ++row) {
        Tile& t = tiles_[static_cast<std::size_t>(row)];
        Tile& n = next[static_cast<std::size_t>(row)];
        QList<int> roles;
        if (t.stationID != n.stationID) roles << stationIDRole;
        if (t.name != n.name) roles << nameRole;
        // The logo cache hands out the same picture while the file stays.
        if (t.image.cacheKey() != n.image.cacheKey()) roles << imageRole;
        if (t.initials != n.initials) roles << initialsRole;
        if (t.isCurrent != n.isCurrent) roles << isCurrentRole;
        if (roles.isEmpty()) continue;
        // The row must hold its new values before the signal, because views read data() while
        // handling it.
        t = n;
        changed = true;
        Q_EMIT dataChanged(index(row), index(row), roles);
    }
    if (next.size() > tiles_.size()) {
        // The announced range is inclusive and comes before the change to the vector. Going from 3
        // rows to 5, shared is 3 and rows 3 to 4 are inserted.
        beginInsertRows({}, shared, static_cast<int>(next.size()) - 1);
        tiles_.insert(tiles_.end(), next.begin() + shared, next.end());
        endInsertRows();
        changed = true;
    } else if (next.size() < tiles_.size()) {
        // Going from 5 rows to 3 announces rows 3 to 4 for removal.
        beginRemoveRows({}, shared, static_cast<int>(tiles_.size()) - 1);
        tiles_.resize(next.size());
        endRemoveRows();
        changed = true;
    }
    return changed;
}

}  // namespace tavelo
