/*
 * Packs a station and its row metrics into the values that KeyedRowsModel compares and serves to
 * QML. StationIdRole is the first role, so both classes find a value by subtracting it from the
 * role.
 */
#include "Tavelo/ui/views/StationRowsModel.h"

#include "Tavelo/model/Station.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/ui/views/QtText.h"

namespace tavelo {

StationRowsModel::StationRowsModel(QObject* parent) : KeyedRowsModel(StationIdRole, parent) {}

QHash<int, QByteArray> StationRowsModel::stationRoleNames() {
    // These names are what QML delegates read, so renaming one means changing the delegates with
    // it.
    return {{StationIdRole, "stationId"},
            {NameRole, "name"},
            {SubtitleRole, "subtitle"},
            {SubtitleIsNowPlayingRole, "subtitleIsNowPlaying"},
            {RowHeightRole, "rowHeight"},
            {ArtworkSizeRole, "artworkSize"},
            {ArtworkRadiusRole, "artworkRadius"},
            {Title3Role, "title3"},
            {HighlightRole, "highlight"},
            {AccentTitleRole, "accentTitle"},
            {NowPlayingOpacityRole, "nowPlayingOpacity"},
            {NowPlayingAccentRole, "nowPlayingAccent"},
            {RowOpacityRole, "rowOpacity"},
            {HasStreamRole, "hasStream"},
            {ArtworkRole, "artwork"}};
}

// `role` must lie from StationIdRole up to the row's roleEnd, exclusive; StationIdRole + 2 lands
// in values[2].
void StationRowsModel::setRole(Row& row, int role, QVariant value) {
    row.values[static_cast<std::size_t>(role - StationIdRole)] = std::move(value);
}

// `roleEnd` is one past the last role, which lets a caller reserve room for roles of its own;
// those stay invalid QVariants until set. Rows sharing an id need the same roleEnd across updates,
// because applyRows() compares their values index by index.
KeyedRowsModel::Row StationRowsModel::stationRow(const std::string& id, const Station& station,
                                                 const StationRowMetrics& m, const QString& artwork, int roleEnd) {
    Row row{id, std::vector<QVariant>(static_cast<std::size_t>(roleEnd - StationIdRole))};
    setRole(row, StationIdRole, toQString(id));
    setRole(row, NameRole, toQString(station.name));
    // A missing subtitle becomes an empty string, so QML gets a string either way.
    setRole(row, SubtitleRole, m.subtitle ? toQString(*m.subtitle) : QString());
    setRole(row, SubtitleIsNowPlayingRole, m.subtitleIsNowPlaying);
    setRole(row, RowHeightRole, m.rowHeight);
    setRole(row, ArtworkSizeRole, m.artworkSize);
    setRole(row, ArtworkRadiusRole, m.artworkCornerRadius);
    setRole(row, Title3Role, m.titleIsTitle3);
    setRole(row, HighlightRole, m.highlightOpacity);
    setRole(row, AccentTitleRole, m.accentTitle);
    setRole(row, NowPlayingOpacityRole, m.nowPlayingOpacity);
    setRole(row, NowPlayingAccentRole, m.nowPlayingAccent);
    setRole(row, RowOpacityRole, m.rowOpacity);
    setRole(row, HasStreamRole, m.hasStream);
    setRole(row, ArtworkRole, artwork);
    return row;
}

}  // namespace tavelo
