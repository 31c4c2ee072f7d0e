/*
 * Keeps the rows of a station list in step with the RecentStationsModel it owns. Model resets,
 * changes of the player's current station, dark mode switches and the logos' callback all lead to
 * queueSync, which folds a burst of them into one later sync. That sync rebuilds the rows, applies
 * them and tells the swipe adapters which stations remain. Until it runs, the rows can lag behind
 * the model's stations, so code that takes a row index must mind which of the two lists the index
 * belongs to.
 */
#include "Tavelo/panel/views/RecentStationsListModel.h"

#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/ui/views/Appearance.h"
#include "Tavelo/ui/views/RowLogos.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QPointer>

#include <algorithm>

namespace tavelo {

// Members are built in declaration order, and swipe_ reads the open row from model_, so model_
// must stay declared before swipe_.
RecentStationsListModel::RecentStationsListModel(Services services, PanelController& panel, QObject* parent)
    : StationRowsModel(parent),
      services_(std::move(services)),
      panel_(panel),
      model_(std::make_unique<RecentStationsModel>(
          services_.store ? *services_.store : RecentStationsStore::shared(), services_.execute,
          services_.center ? *services_.center : rt::NotificationCenter::shared())),
      swipe_(this, model_->openRow()) {
    model_->onReset = [this] { queueSync(); };
    if (services_.player) {
        connections_.push_back(services_.player->changed.connect([this](std::string_view property) {
            if (property == "currentStation") queueSync();
        }));
    }
    connect(&Appearance::shared(), &Appearance::darkChanged, this, [this] { queueSync(); });
    // Apart from the other list's slots: a station may be in both lists.
    logos_ = std::make_unique<RowLogos>(services_.imageCache, QStringLiteral("recent-"), [this] { queueSync(); });
    // Runs directly so the rows are there when the constructor returns. It has to follow the
    // creation of logos_, which buildRows uses.
    sync();
}

RecentStationsListModel::~RecentStationsListModel() = default;

QHash<int, QByteArray> RecentStationsListModel::roleNames() const { return stationRoleNames(); }

void RecentStationsListModel::queueSync() {
    if (syncQueued_) return;
    syncQueued_ = true;
    // With this as the context object, Qt drops the queued call if the list model is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

std::vector<KeyedRowsModel::Row> RecentStationsListModel::buildRows() {
    const auto& player = services_.player;
    const std::optional<Station> current = player ? player->currentStation() : std::nullopt;
    const bool dark = Appearance::shared().dark();
    std::vector<Row> rows;
    for (const Station& station : model_->stations()) {
        const std::string id = station.id.uuidString();
        const auto m = stationRowMetrics(station, StationRowFlags{true, true, false}, false, current, dark, std::nullopt,
                                         std::nullopt);
        const QString artworkSource = logos_->source(id, station.favicon, m.artworkSize);
        rows.push_back(stationRow(id, station, m, artworkSource, FirstListRole));
    }
    logos_->endRebuild();
    return rows;
}

void RecentStationsListModel::sync() {
    // Cleared before the rebuild, so a change that arrives during it queues another pass instead
    // of being lost.
    syncQueued_ = false;
    applyRows(buildRows());
    std::set<Uuid> ids;
    for (const auto& s : model_->stations()) ids.insert(s.id);
    swipe_.keepOnly(ids);
}

void RecentStationsListModel::reload() { model_->reload(); }

void RecentStationsListModel::play(int row) {
    // A negative row would become a huge index in the cast to std::size_t.
    if (row >= 0) model_->play(static_cast<std::size_t>(row));
}

void RecentStationsListModel::remove(int row) {
    if (row >= 0) model_->remove(static_cast<std::size_t>(row));
}

void RecentStationsListModel::openMenu(int row, int x, int top, int bottom) {
    if (row < 0 || static_cast<std::size_t>(row) >= model_->stations().size()) return;
    Q_EMIT menuRowChanged(row);
    // The menu can close after this list model is gone; the QPointer is then null and no signal is
    // sent.
    QPointer<RecentStationsListModel> self(this);
    panel_.showRowMenu(model_->contextMenu(static_cast<std::size_t>(row)), x, top, bottom, [self] {
        if (self) Q_EMIT self->menuRowChanged(-1);
    });
}

QObject* RecentStationsListModel::swipeRow(int row) {
    // By the row's identity: the store may have moved on before the rows follow.
    if (row < 0 || row >= count()) return nullptr;
    // If the rows still show A, B, C while the model already holds C, A, B, row 0 yields A's id,
    // which is found at index 1. Using the row number directly would give A's row the actions of
    // C.
    const auto id = Uuid::parse(rows()[static_cast<std::size_t>(row)].id);
    const auto& stations = model_->stations();
    const auto at = std::find_if(stations.begin(), stations.end(), [&](const Station& s) { return id && s.id == *id; });
    if (at == stations.end()) return nullptr;
    const auto index = static_cast<std::size_t>(at - stations.begin());
    return swipe_.row(at->id, [&] { return SwipeRows::Actions{{}, model_->trailingActions(index)}; });
}

}  // namespace tavelo
