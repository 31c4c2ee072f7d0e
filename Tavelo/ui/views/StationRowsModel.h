#pragma once
// A list of station rows for QML (favorites, recent stations): the roles every
// station row has, from the row's look (StationRowMetrics) and its logo. A list
// adds its own roles from FirstListRole on.

#include "Tavelo/ui/views/KeyedRowsModel.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <string>

namespace tavelo {

struct Station;
struct StationRowMetrics;

class StationRowsModel : public KeyedRowsModel {
    Q_OBJECT

public:
    enum StationRole {
        StationIdRole = Qt::UserRole + 1,
        NameRole,
        SubtitleRole,
        SubtitleIsNowPlayingRole,
        RowHeightRole,
        ArtworkSizeRole,
        ArtworkRadiusRole,
        Title3Role,
        HighlightRole,
        AccentTitleRole,
        NowPlayingOpacityRole,
        NowPlayingAccentRole,
        RowOpacityRole,
        HasStreamRole,
        ArtworkRole,
        FirstListRole
    };

protected:
    explicit StationRowsModel(QObject* parent = nullptr);

    // The station roles' names; a list adds its own roles' names.
    static QHash<int, QByteArray> stationRoleNames();
    // A row with the station roles set and room for the list's own roles up to `roleEnd`.
    static Row stationRow(const std::string& id, const Station& station, const StationRowMetrics& metrics,
                          const QString& artwork, int roleEnd);
    static void setRole(Row& row, int role, QVariant value);
};

}  // namespace tavelo
