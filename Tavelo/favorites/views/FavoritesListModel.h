#pragma once
// The favorites list for QML: one row per favorite station over the Qt-free
// FavoritesViewModel, with the row's look (StationRowMetrics) as roles. A
// change to the list arrives as the rows removed, moved and inserted, and a
// song change as the one row's data changing, never as a reset, so the view
// keeps its scroll position and its delegates.

#include "Platform/runtime/Signal.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/ui/views/StationRowsModel.h"
#include "Tavelo/ui/views/SwipeRowAdapter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavelo {

class RowLogos;
class FavoritesViewModel;
class ImageCache;
struct Station;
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

    // What the frame that shows the list decides: edit mode, and where a row's
    // Edit and Delete lead.
    struct Frame {
        std::function<bool()> isEditMode;
        // Calls the given function whenever edit mode changes, for as long as the
        // returned connection lasts.
        std::function<QMetaObject::Connection(std::function<void()>)> observeEditMode;
        std::function<void(const Station&)> edit;
        std::function<void(const Uuid&)> remove;
    };

    FavoritesListModel(Services services, Frame frame, QObject* parent = nullptr);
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
    Frame frame_;
    QMetaObject::Connection editMode_;
    SwipeRows swipe_;
    bool syncQueued_ = false;
    std::unique_ptr<RowLogos> logos_;
    std::vector<rt::Connection> connections_;
};

}  // namespace tavelo
