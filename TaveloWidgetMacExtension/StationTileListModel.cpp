#include "TaveloWidgetMacExtension/StationTileListModel.h"

namespace tavelo {

StationTileListModel::StationTileListModel(std::vector<Tile> tiles, QObject* parent)
    : QAbstractListModel(parent), tiles_(std::move(tiles)) {}

int StationTileListModel::rowCount(const QModelIndex& parent) const {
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

QHash<int, QByteArray> StationTileListModel::roleNames() const {
    return {{stationIDRole, "stationID"},
            {nameRole, "name"},
            {imageRole, "image"},
            {initialsRole, "initials"},
            {isCurrentRole, "isCurrent"}};
}

}  // namespace tavelo
