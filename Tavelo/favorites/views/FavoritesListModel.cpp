/*
 * Builds the rows of the favorites list from the favorites, the player, the settings, the edit
 * mode and the dark appearance. A change in one of these leads to queueSync, which posts a single
 * sync for a later event loop turn; sync rebuilds the rows with buildRows and hands them to
 * applyRows. swipeRow gives a row an adapter whose handlers work with the station's id, so they
 * stay right when rows move.
 */
#include "Tavelo/favorites/views/FavoritesListModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/ui/views/Appearance.h"
#include "Tavelo/ui/views/RowLogos.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QGuiApplication>

#include <cmath>
#include <map>
#include <set>

namespace tavelo {

FavoritesListModel::FavoritesListModel(Services services, Frame frame, QObject* parent)
    : StationRowsModel(parent), services_(std::move(services)), frame_(std::move(frame)), swipe_(this) {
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
    if (frame_.observeEditMode) editMode_ = frame_.observeEditMode([this] { queueSync(); });
    connect(&Appearance::shared(), &Appearance::darkChanged, this, [this] { queueSync(); });
    // Must exist before the first sync, since buildRows asks it for each row's artwork.
    logos_ = std::make_unique<RowLogos>(services_.imageCache, QStringLiteral("row-"), [this] { queueSync(); });
    sync();
}

// The handle does not disconnect when destroyed, and the observer's callback captures this.
FavoritesListModel::~FavoritesListModel() { QObject::disconnect(editMode_); }

QHash<int, QByteArray> FavoritesListModel::roleNames() const {
    QHash<int, QByteArray> names = stationRoleNames();
    names[CanMoveUpRole] = "canMoveUp";
    names[CanMoveDownRole] = "canMoveDown";
    names[IsCurrentRole] = "isCurrent";
    return names;
}

// Three changes in one turn set the flag once and post one sync.
void FavoritesListModel::queueSync() {
    if (syncQueued_) return;
    syncQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

std::vector<FavoritesListModel::Row> FavoritesListModel::buildRows() {
    // The conditional yields a temporary vector in both cases, which the reference keeps alive to
    // the end of the method.
    const std::vector<Station>& favorites = services_.favorites ? services_.favorites->list() : std::vector<Station>{};
    const auto& player = services_.player;
    const std::optional<Station> current = player ? player->currentStation() : std::nullopt;
    const auto artist = player ? player->nowPlayingArtist() : std::nullopt;
    const auto title = player ? player->nowPlayingTitle() : std::nullopt;
    const bool showNowPlaying = services_.settings->boolValue("showNowPlaying");
    const bool editMode = frame_.isEditMode && frame_.isEditMode();
    const bool dark = Appearance::shared().dark();

    std::vector<Row> rows;
    rows.reserve(favorites.size());
    for (std::size_t i = 0; i < favorites.size(); ++i) {
        const Station& station = favorites[i];
        const std::string id = station.id.uuidString();
        const StationRowFlags flags = editMode ? StationRowFlags{false, false, true} : StationRowFlags{true, true, true};
        const auto m = stationRowMetrics(station, flags, showNowPlaying, current, dark, artist, title);
        const QString artworkSource = logos_->source(id, station.favicon, m.artworkSize);
        const bool isCurrent = current && current->id == station.id;
        Row row = stationRow(id, station, m, artworkSource, RoleEnd);
        // In edit mode the row background keeps the current station's tint.
        if (editMode && isCurrent) setRole(row, HighlightRole, dark ? 0.18 : 0.32);
        // With three favorites the first can only move down, the middle one both ways and the last
        // only up; a single one can't move.
        setRole(row, CanMoveUpRole, i > 0);
        setRole(row, CanMoveDownRole, i + 1 < favorites.size());
        setRole(row, IsCurrentRole, isCurrent);
        rows.push_back(std::move(row));
    }
    logos_->endRebuild();
    return rows;
}

void FavoritesListModel::sync() {
    // Cleared first, so a change that arrives during the rebuild queues another sync rather than
    // being lost.
    syncQueued_ = false;
    applyRows(buildRows());
    std::set<Uuid> ids;
    if (services_.favorites) {
        for (const auto& s : services_.favorites->list()) ids.insert(s.id);
    }
    swipe_.keepOnly(ids);
}

// Gives null for a row out of range or an id that does not parse, so QML must allow for a missing
// adapter.
QObject* FavoritesListModel::swipeRow(int row) {
    // By the row's identity: the favorites may have moved on before the rows follow.
    if (row < 0 || row >= count()) return nullptr;
    const auto parsed = Uuid::parse(rows()[static_cast<std::size_t>(row)].id);
    if (!parsed) return nullptr;
    const Uuid id = *parsed;
    return swipe_.row(id, [this, id] {
        // Handlers run a spring later and find the station by its id then.
        std::weak_ptr<FavoritesViewModel> favorites = services_.favorites;
        SwipeAction edit;
        edit.title = "Edit";
        edit.systemImage = "square.and.pencil";
        edit.tint = "blue";
        // Searches the current list, so the frame gets the station as it is now, not as it was
        // when the actions were made; one deleted meanwhile opens nothing. With its own copies of
        // open and id, the handler needs no pointer to this model.
        edit.handler = [open = frame_.edit, favorites, id] {
            auto list = favorites.lock();
            if (!open || !list) return;
            for (const auto& s : list->list()) {
                if (s.id == id) {
                    open(s);
                    return;
                }
            }
        };
        SwipeAction del;
        del.title = "Delete";
        del.systemImage = "trash";
        del.tint = "red";
        del.isDestructive = true;
        // Passes only the id and makes no lookup, so remove may get one that has already left the
        // favorites.
        del.handler = [remove = frame_.remove, id] {
            if (remove) remove(id);
        };
        return SwipeRows::Actions{{edit}, {del}};
    });
}

}  // namespace tavelo
