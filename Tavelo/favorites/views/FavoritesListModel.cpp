#include "Tavelo/favorites/views/FavoritesListModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/panel/ArtworkLoader.h"
#include "Tavelo/panel/StationListModels.h"
#include "Tavelo/panel/views/Appearance.h"
#include "Tavelo/panel/views/ArtworkImages.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kFirstRole = FavoritesListModel::StationIdRole;

bool hasDuplicates(const std::vector<std::string>& ids) {
    return std::set<std::string>(ids.begin(), ids.end()).size() != ids.size();
}

// The ids of the longest run of `rows` whose order already matches `order`
// (every row id is in `order`, once).
template <typename Rows>
std::set<std::string> longestOrderedRun(const Rows& rows, const std::vector<std::string>& order) {
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    // Patience sorting over the ranks, remembering each row's predecessor.
    std::vector<std::size_t> tails;  // index into rows of the smallest tail of each length
    std::vector<std::ptrdiff_t> previous(rows.size(), -1);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::size_t r = rank.at(rows[j].id);
        const auto at = std::lower_bound(tails.begin(), tails.end(), r,
                                         [&](std::size_t tail, std::size_t value) { return rank.at(rows[tail].id) < value; });
        if (at != tails.begin()) previous[j] = static_cast<std::ptrdiff_t>(*(at - 1));
        if (at == tails.end()) {
            tails.push_back(j);
        } else {
            *at = j;
        }
    }
    std::set<std::string> run;
    for (std::ptrdiff_t j = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); j >= 0;
         j = previous[static_cast<std::size_t>(j)]) {
        run.insert(rows[static_cast<std::size_t>(j)].id);
    }
    return run;
}

}  // namespace

FavoritesListModel::FavoritesListModel(Services services, PanelController& panel, QObject* parent)
    : QAbstractListModel(parent), services_(std::move(services)), panel_(panel) {
    const auto queue = [this] { queueSync(); };
    if (services_.favorites) {
        connections_.push_back(services_.favorites->changed.connect([queue](std::string_view property) {
            if (property == "favorites") queue();
        }));
    }
    if (services_.player) connections_.push_back(services_.player->changed.connect([queue](std::string_view) { queue(); }));
    connections_.push_back(services_.settings->anyChanged().connect(
        [this](const std::string& key, const std::optional<foundation::Value>&) {
            // Settings may change on any thread; the queued call brings it to this one.
            if (key == "showNowPlaying") QMetaObject::invokeMethod(this, [this] { queueSync(); }, Qt::QueuedConnection);
        }));
    connect(&panel_, &PanelController::isEditModeChanged, this, [this] { queueSync(); });
    connect(&Appearance::shared(), &Appearance::darkChanged, this, [this] { queueSync(); });
    sync();
}

FavoritesListModel::~FavoritesListModel() = default;

int FavoritesListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FavoritesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    if (role < kFirstRole || role >= RoleEnd) return {};
    return rows_[static_cast<std::size_t>(index.row())].values[static_cast<std::size_t>(role - kFirstRole)];
}

QHash<int, QByteArray> FavoritesListModel::roleNames() const {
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
            {CanMoveUpRole, "canMoveUp"},
            {CanMoveDownRole, "canMoveDown"},
            {ArtworkRole, "artwork"},
            {IsCurrentRole, "isCurrent"}};
}

void FavoritesListModel::queueSync() {
    if (syncQueued_) return;
    syncQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

std::vector<FavoritesListModel::Row> FavoritesListModel::buildRows() {
    const std::vector<Station>& favorites = services_.favorites ? services_.favorites->list() : std::vector<Station>{};
    const auto& player = services_.player;
    const std::optional<Station> current = player ? player->currentStation() : std::nullopt;
    const auto artist = player ? player->nowPlayingArtist() : std::nullopt;
    const auto title = player ? player->nowPlayingTitle() : std::nullopt;
    const bool showNowPlaying = services_.settings->boolValue("showNowPlaying");
    const bool editMode = panel_.isEditMode();
    const bool dark = Appearance::shared().dark();

    std::vector<Row> rows;
    rows.reserve(favorites.size());
    std::map<std::string, std::shared_ptr<ArtworkLoader>> artwork;
    // A row's logo is kept at the size the row draws it on the sharpest screen.
    const qreal pixelRatio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    for (std::size_t i = 0; i < favorites.size(); ++i) {
        const Station& station = favorites[i];
        const std::string id = station.id.uuidString();
        const StationRowFlags flags = editMode ? StationRowFlags{false, false, true} : StationRowFlags{true, true, true};
        const auto m = stationRowMetrics(station, flags, showNowPlaying, current, dark, artist, title);
        QString artworkSource;
        if (services_.imageCache) {
            auto& loader = artwork[id];
            const auto old = artwork_.find(id);
            loader = old != artwork_.end() ? old->second
                                           : ArtworkLoader::create(services_.imageCache, [this] { queueSync(); });
            loader->setMaxSide(static_cast<int>(std::ceil(m.artworkSize * pixelRatio)));
            loader->setKey(station.favicon.value_or(""));
            const QString slot = QStringLiteral("row-") + q(id);
            if (loader->artwork()) {
                ArtworkImages::shared().set(slot, loader->artwork()->qimage());
                artworkSource = QStringLiteral("image://artwork/") + slot + QStringLiteral("?") + QString::number(loader->revision());
            } else {
                ArtworkImages::shared().set(slot, QImage());
            }
        }
        const bool isCurrent = current && current->id == station.id;
        Row row{id, std::vector<QVariant>(static_cast<std::size_t>(RoleEnd - kFirstRole))};
        auto set = [&row](Role role, QVariant value) { row.values[static_cast<std::size_t>(role - kFirstRole)] = std::move(value); };
        set(StationIdRole, q(id));
        set(NameRole, q(station.name));
        set(SubtitleRole, m.subtitle ? q(*m.subtitle) : QString());
        set(SubtitleIsNowPlayingRole, m.subtitleIsNowPlaying);
        set(RowHeightRole, m.rowHeight);
        set(ArtworkSizeRole, m.artworkSize);
        set(ArtworkRadiusRole, m.artworkCornerRadius);
        set(Title3Role, m.titleIsTitle3);
        // In edit mode the row background keeps the current station's tint.
        set(HighlightRole, editMode && isCurrent ? (dark ? 0.18 : 0.32) : m.highlightOpacity);
        set(AccentTitleRole, m.accentTitle);
        set(NowPlayingOpacityRole, m.nowPlayingOpacity);
        set(NowPlayingAccentRole, m.nowPlayingAccent);
        set(RowOpacityRole, m.rowOpacity);
        set(HasStreamRole, m.hasStream);
        set(CanMoveUpRole, i > 0);
        set(CanMoveDownRole, i + 1 < favorites.size());
        set(ArtworkRole, artworkSource);
        set(IsCurrentRole, isCurrent);
        rows.push_back(std::move(row));
    }
    artwork_ = std::move(artwork);  // rows that left the list drop their loads
    return rows;
}

void FavoritesListModel::sync() {
    syncQueued_ = false;
    std::vector<Row> target = buildRows();
    const int before = count();
    std::vector<std::string> oldIds, newIds;
    for (const auto& r : rows_) oldIds.push_back(r.id);
    for (const auto& r : target) newIds.push_back(r.id);
    if (hasDuplicates(oldIds) || hasDuplicates(newIds)) {
        // Rows without a single identity cannot be followed one by one.
        beginResetModel();
        rows_ = std::move(target);
        endResetModel();
        if (count() != before) Q_EMIT countChanged();
        return;
    }
    const std::set<std::string> keep(newIds.begin(), newIds.end());
    // Removed rows, from the end so the indexes hold.
    for (int i = count() - 1; i >= 0; --i) {
        if (keep.count(rows_[static_cast<std::size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // Moved rows: the longest run already in order stays; each other row moves
    // once, next to the row it follows in the new list.
    const std::set<std::string> present(oldIds.begin(), oldIds.end());
    std::vector<std::string> order;
    for (const auto& id : newIds) {
        if (present.count(id)) order.push_back(id);
    }
    const std::set<std::string> staying = longestOrderedRun(rows_, order);
    auto position = [this](const std::string& id) {
        return static_cast<int>(std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == id; }) -
                                rows_.begin());
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (staying.count(order[i])) continue;
        const int from = position(order[i]);
        // Its place once taken out: right after the row it follows (already in place).
        int to = 0;
        if (i > 0) {
            const int after = position(order[i - 1]);
            to = after > from ? after : after + 1;
        }
        if (to == from) continue;
        // Qt names the destination as a place in the list before the move.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
        rows_.erase(rows_.begin() + from);
        rows_.insert(rows_.begin() + to, std::move(moved));
        endMoveRows();
    }
    // Inserted rows, in the new list's order.
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (i < rows_.size() && rows_[i].id == target[i].id) continue;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), target[i]);
        endInsertRows();
    }
    // Changed values, row by row, naming only the roles that changed.
    for (std::size_t i = 0; i < target.size(); ++i) {
        QList<int> roles;
        for (std::size_t r = 0; r < target[i].values.size(); ++r) {
            if (rows_[i].values[r] != target[i].values[r]) roles.push_back(kFirstRole + static_cast<int>(r));
        }
        if (roles.isEmpty()) continue;
        rows_[i].values = std::move(target[i].values);
        const QModelIndex at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at, roles);
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace tavelo
