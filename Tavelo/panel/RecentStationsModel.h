#pragma once
// The recent-stations tab: the store's stations that have a stream URL, newest
// first, reloaded on "recentStationsDidChange"; a click plays with the recent
// context, a swipe or the row menu's "Delete" removes from the store. Main thread.

#include "Platform/runtime/NotificationCenter.h"
#include "Platform/ui/MenuTree.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/ui/SwipeRowModel.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tavelo {

class RecentStationsStore;

class RecentStationsModel {
public:
    using Execute = std::function<void(const PlaybackCommand&)>;

    RecentStationsModel(RecentStationsStore& store, Execute execute,
                        rt::NotificationCenter& center = rt::NotificationCenter::shared());

    // Takes the store's list again (the tab coming on screen does this too).
    void reload();

    const std::vector<Station>& stations() const { return stations_; }
    bool isEmpty() const { return stations_.empty(); }

    void play(std::size_t row) const;
    void remove(std::size_t row) const;
    // The row's context menu: "Delete" only.
    ui::MenuTree contextMenu(std::size_t row) const;
    // The row's swipe actions: no leading ones, a destructive "Delete" trailing.
    std::vector<SwipeAction> trailingActions(std::size_t row) const;
    // Shared by every row of this tab.
    const std::shared_ptr<SwipeOpenRow>& openRow() const { return openRow_; }

    // The list was replaced.
    std::function<void()> onReset;

private:
    RecentStationsStore& store_;
    Execute execute_;
    std::vector<Station> stations_;
    std::shared_ptr<SwipeOpenRow> openRow_ = std::make_shared<SwipeOpenRow>();
    rt::ObserverToken observer_;
};

}  // namespace tavelo
