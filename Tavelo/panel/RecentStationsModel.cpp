/*
 * Mirrors the recent-stations store as a list of rows and turns clicks, swipes and menu picks into
 * commands. Deletes go to the store, and the rows change only when reload copies the store's list
 * again: on construction, on the notification or on a direct call. A row number is valid only
 * until the next reload, so the row methods check it against the current list.
 */
#include "Tavelo/panel/RecentStationsModel.h"

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/RecentStationsStore.h"

namespace tavelo {

RecentStationsModel::RecentStationsModel(RecentStationsStore& store, Execute execute, rt::NotificationCenter& center)
    : store_(store), execute_(std::move(execute)) {
    observer_ =
        center.addObserver(notification::recentStationsDidChange, [this](const rt::Notification&) { reload(); });
    // onReset is still unset here, so this first fill notifies no one.
    reload();
}

void RecentStationsModel::reload() {
    std::vector<Station> list;
    for (const auto& s : store_.stations()) {
        if (!s.streamURL.empty()) list.push_back(s);
    }
    stations_ = std::move(list);
    if (onReset) onReset();
}

void RecentStationsModel::play(std::size_t row) const {
    if (row >= stations_.size() || !execute_) return;
    // A row without a playable stream reads "Stream not found" and ignores clicks.
    if (stations_[row].effectiveStreamURL().empty()) return;
    execute_(PlaybackCommand{PlaybackCommandSource::userInterface, PlaybackCommandAction::playStation(stations_[row]),
                             PlaybackCommandContext::active(ActiveContext::recent), false,
                             CurrentStationSelectionBehavior::restartPlayback, false});
}

void RecentStationsModel::remove(std::size_t row) const {
    if (row < stations_.size()) store_.remove(stations_[row].id);
}

ui::MenuTree RecentStationsModel::contextMenu(std::size_t row) const {
    if (row >= stations_.size()) return {};
    // The id is copied now, so a reload that shifts the rows before the click still leaves the
    // handler deleting the station this menu was built for.
    auto item = ui::MenuNode::item("Delete", [&store = store_, id = stations_[row].id] { store.remove(id); });
    item.destructive = true;
    return {item};
}

std::vector<SwipeAction> RecentStationsModel::trailingActions(std::size_t row) const {
    if (row >= stations_.size()) return {};
    SwipeAction del;
    del.title = "Delete";
    del.systemImage = "trash";
    del.tint = "red";
    del.isDestructive = true;
    del.handler = [&store = store_, id = stations_[row].id] { store.remove(id); };
    return {del};
}

}  // namespace tavelo
