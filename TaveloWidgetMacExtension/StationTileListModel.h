#pragma once

#include <QAbstractListModel>
#include <QImage>

#include <string>
#include <vector>

namespace tavelo {

// The quick stations of one entry, as the tile column lists them.
class StationTileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { stationIDRole = Qt::UserRole + 1, nameRole, imageRole, initialsRole, isCurrentRole };
    struct Tile {
        QString stationID;
        QString name;
        QImage image;
        QString initials;
        bool isCurrent = false;
    };

    StationTileListModel(std::vector<Tile> tiles, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes the rows of `other` (a model of this class) in place: only the
    // roles that differ change, rows are added or removed at the end, so the
    // view keeps its delegates. False when nothing differed.
    Q_INVOKABLE bool assign(QObject* other);

private:
    std::vector<Tile> tiles_;
};

}  // namespace tavelo
