#pragma once
// The recent-stations tab for QML: one row per station of RecentStationsModel
// with the row's look (StationRowMetrics: one line, the current station
// tinted, no now-playing line) as roles, each row's swipe adapter, and the
// tab's commands. A change to the store arrives as rows removed, moved and
// inserted, never as a reset.

#include "Tavelo/panel/RecentStationsModel.h"
#include "Tavelo/ui/views/StationRowsModel.h"
#include "Tavelo/ui/views/SwipeRowAdapter.h"

#include "Platform/runtime/Signal.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavelo {

class RowLogos;
class ImageCache;
class PanelController;
class PlayerViewModel;

class RecentStationsListModel final : public StationRowsModel {
    Q_OBJECT

public:
    struct Services {
        RecentStationsStore* store = nullptr;  // the shared store when none
        std::shared_ptr<PlayerViewModel> player;
        RecentStationsModel::Execute execute;
        std::shared_ptr<ImageCache> imageCache;  // no artwork without one
        rt::NotificationCenter* center = nullptr;  // the shared centre when none
    };

    RecentStationsListModel(Services services, PanelController& panel, QObject* parent = nullptr);
    ~RecentStationsListModel() override;

    QHash<int, QByteArray> roleNames() const override;
    RecentStationsModel& model() { return *model_; }

    // The tab came on screen: the store's list again.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void play(int row);
    Q_INVOKABLE void remove(int row);
    // The row's menu ("Delete"), beside the row's band top..bottom.
    Q_INVOKABLE void openMenu(int row, int x, int top, int bottom);
    Q_INVOKABLE QObject* swipeRow(int row);

    // Brings the rows up to the model and the player now (changes are otherwise coalesced).
    void sync();

Q_SIGNALS:
    // A row's menu opened (its index) and closed (-1).
    void menuRowChanged(int row);

private:
    std::vector<Row> buildRows();
    void queueSync();

    Services services_;
    PanelController& panel_;
    std::unique_ptr<RecentStationsModel> model_;
    SwipeRows swipe_;
    bool syncQueued_ = false;
    std::unique_ptr<RowLogos> logos_;
    std::vector<rt::Connection> connections_;
};

}  // namespace tavelo
