#pragma once
// The favorites list for QML: one row per favorite station over the Qt-free
// FavoritesViewModel, with the row's look (StationRowMetrics) as roles. A
// change to the list arrives as the rows removed, moved and inserted, and a
// song change as the one row's data changing, never as a reset, so the view
// keeps its scroll position and its delegates.

#include "Platform/runtime/Signal.h"
#include "Tavelo/panel/views/StationRowsModel.h"
#include "Tavelo/panel/views/SwipeRowAdapter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavelo {

class RowLogos;
class FavoritesViewModel;
class ImageCache;
class PanelController;
class PlayerViewModel;
namespace foundation {
class SettingsStore;
}

class FavoritesListModel final : public StationRowsModel {
    Q_OBJECT

public:
    enum Role { CanMoveUpRole = FirstListRole, CanMoveDownRole, IsCurrentRole, RoleEnd };

    struct Services {
        std::shared_ptr<FavoritesViewModel> favorites;
        std::shared_ptr<PlayerViewModel> player;
        foundation::SettingsStore* settings = nullptr;
        std::shared_ptr<ImageCache> imageCache;  // no artwork without one
    };

    FavoritesListModel(Services services, PanelController& panel, QObject* parent = nullptr);
    ~FavoritesListModel() override;

    QHash<int, QByteArray> roleNames() const override;
    // The row's swipe adapter: "Edit" on the left, "Delete" on the right.
    Q_INVOKABLE QObject* swipeRow(int row);

    // Brings the rows up to the favorites and the player now (changes are otherwise coalesced).
    void sync();

private:
    std::vector<Row> buildRows();
    void queueSync();

    Services services_;
    PanelController& panel_;
    SwipeRows swipe_;
    bool syncQueued_ = false;
    std::unique_ptr<RowLogos> logos_;
    std::vector<rt::Connection> connections_;
};

}  // namespace tavelo
