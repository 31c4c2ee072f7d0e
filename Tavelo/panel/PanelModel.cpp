/*
 * Holds the panel's state, namely the active tab, the station being edited and the tab and edit
 * flags, and derives from it the content and toolbar to show. Setters change the state first, then
 * run the hooks a tab change calls for, and emit changed last, so listeners read finished values.
 * Favorites are looked up by id at the moment of each action, and playback goes out as a command
 * through a hook. Hooks may be unset, so each is tested before it is called.
 */
#include "Tavelo/panel/PanelModel.h"

#include "Tavelo/favorites/FavoritesViewModel.h"

namespace tavelo {

ToolbarSlots toolbarSlots(MacPanelTab tab, bool editorOpen, bool editFormIsEmpty, bool hasFavorites) {
    switch (tab) {
        case MacPanelTab::favorites:
            // With the editor open, the add button stays only while the form is empty, and the
            // edit-mode button gives way to a blank slot.
            return {!editorOpen || editFormIsEmpty ? ToolbarSlot::addStream : ToolbarSlot::clear26,
                    hasFavorites && !editorOpen ? ToolbarSlot::editMode : ToolbarSlot::clear18};
        case MacPanelTab::history: return {ToolbarSlot::refresh, ToolbarSlot::clear18};
        default: return {ToolbarSlot::clear26, ToolbarSlot::clear18};
    }
}

// The total is the tabs, 2 between neighbours and 4 more: three tabs give 62 * 3 + 2 * 2 + 4 =
// 194, four give 54 * 4 + 2 * 3 + 4 = 226.
TabStripMetrics tabStripMetrics(std::size_t n) {
    const double width = n < 3 ? 70 : n == 3 ? 62 : 54;
    const double font = n < 3 ? 12 : n == 3 ? 11.5 : 10.5;
    const double count = static_cast<double>(n);
    return {width, font, width * count + 2 * (count - 1) + 4};
}

std::string tabTitle(MacPanelTab tab) {
    switch (tab) {
        case MacPanelTab::favorites: return "Favorites";
        case MacPanelTab::recent: return "Recent";
        case MacPanelTab::history: return "History";
        case MacPanelTab::catalog: return "Catalog";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

PlaybackCommand playFavoriteCommand(const Station& station) {
    return PlaybackCommand{PlaybackCommandSource::userInterface, PlaybackCommandAction::playStation(station),
                           PlaybackCommandContext::active(ActiveContext::favorites), false,
                           CurrentStationSelectionBehavior::restartPlayback, false};
}

PanelModel::PanelModel(std::shared_ptr<FavoritesViewModel> favorites, Hooks hooks)
    : favorites_(std::move(favorites)), hooks_(std::move(hooks)) {}

void PanelModel::tabDidChange() {
    if (hooks_.panelDidOpen) hooks_.panelDidOpen();
    if (hooks_.scheduleCheck) hooks_.scheduleCheck();
}

void PanelModel::shown() {
    // Once from the show handler and once from the first run of the tab task.
    if (hooks_.panelDidOpen) hooks_.panelDidOpen();
    tabDidChange();
}

// Choosing the current tab again does nothing, so the hooks do not run for it.
void PanelModel::selectTab(MacPanelTab tab) {
    if (tab == activeTab_) return;
    activeTab_ = tab;
    tabDidChange();
    changed.emit();
}

void PanelModel::setEditFormIsEmpty(bool empty) {
    if (empty == editFormIsEmpty_) return;
    editFormIsEmpty_ = empty;
    changed.emit();
}

void PanelModel::setEditMode(bool on) {
    if (on == isEditMode_) return;
    isEditMode_ = on;
    changed.emit();
}

// The editor covers whichever tab is active. activeTab_ is kept meanwhile, so closing the editor
// returns to that tab.
PanelContent PanelModel::content() const {
    if (editingStation_) return PanelContent::editor;
    switch (activeTab_) {
        case MacPanelTab::catalog: return PanelContent::catalog;
        case MacPanelTab::history: return PanelContent::history;
        case MacPanelTab::recent: return PanelContent::recent;
        default: return PanelContent::favorites;
    }
}

ToolbarSlots PanelModel::slots() const {
    return toolbarSlots(activeTab_, editingStation_.has_value(), editFormIsEmpty_,
                        favorites_ && !favorites_->list().empty());
}

// Works as a toggle: with an editor already open, even one for an existing station, it closes that
// editor and starts no new one.
void PanelModel::toggleNewStationEditor() {
    if (!editingStation_) {
        editingIsNew_ = true;
        Station station;
        station.id = Uuid::random();
        editingStation_ = station;
        changed.emit();
        return;
    }
    closeEditor();
}

// The three editor fields are reset together, so the next new-station form starts out as empty.
void PanelModel::closeEditor() {
    editingStation_.reset();
    editingIsNew_ = false;
    editFormIsEmpty_ = true;
    changed.emit();
}

void PanelModel::beginEditing(const Station& station) {
    editingStation_ = station;
    editingIsNew_ = false;
    editFormIsEmpty_ = false;  // the form holds the station
    changed.emit();
}

// Both differences are taken before either handler runs. If both flags change, the history step
// still validates the tab against the old recent flag, the recent step validates again with both
// new values, and changed is emitted twice.
void PanelModel::setTabVisibility(bool recentEnabled, bool historyEnabled) {
    const bool recentChanged = recentEnabled != recentEnabled_;
    const bool historyChanged = historyEnabled != historyEnabled_;
    if (historyChanged) historyEnabledChanged(historyEnabled);
    if (recentChanged) recentEnabledChanged(recentEnabled);
}

void PanelModel::historyEnabledChanged(bool enabled) {
    historyEnabled_ = enabled;
    const MacPanelTab tab = validatedPanelTab(activeTab_, recentEnabled_, historyEnabled_);
    if (tab != activeTab_) {
        // Set directly instead of through selectTab(), which would emit changed a second time.
        activeTab_ = tab;
        tabDidChange();
    }
    changed.emit();
}

void PanelModel::recentEnabledChanged(bool enabled) {
    recentEnabled_ = enabled;
    // Playback must not stay in a context whose tab is going away, so it moves to favorites before
    // the tab is validated.
    if (!enabled && hooks_.isRecentContextActive && hooks_.isRecentContextActive() && hooks_.switchContextToFavorites) {
        hooks_.switchContextToFavorites();
    }
    const MacPanelTab tab = validatedPanelTab(activeTab_, recentEnabled_, historyEnabled_);
    if (tab != activeTab_) {
        activeTab_ = tab;
        tabDidChange();
    }
    changed.emit();
}

void PanelModel::playFavorite(const Station& station) const {
    if (hooks_.execute) hooks_.execute(playFavoriteCommand(station));
}

// Returns the first match. The index holds only until the list changes, so callers use it at once.
std::optional<std::size_t> PanelModel::indexOfFavorite(const Uuid& id) const {
    if (!favorites_) return std::nullopt;
    const auto& list = favorites_->list();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return std::nullopt;
}

void PanelModel::deleteFavorite(const Uuid& id) const {
    // A station already gone from the list has no index, and nothing is removed.
    if (const auto index = indexOfFavorite(id)) favorites_->removeFavorites({*index});
}

void PanelModel::moveFavoriteUp(const Station& station) const {
    const auto index = indexOfFavorite(station.id);
    // Index 0 has nothing above it. A found index also proves that favorites_ is set, so it is not
    // tested again.
    if (index && *index >= 1) favorites_->moveFavorite(*index, -1);
}

void PanelModel::moveFavoriteDown(const Station& station) const {
    const auto index = indexOfFavorite(station.id);
    // Adding on the left avoids size() - 1, which would wrap around for an empty list. In a list
    // of three, index 2 gives 3 < 3 and stays put.
    if (index && *index + 1 < favorites_->list().size()) favorites_->moveFavorite(*index, +1);
}

// The actions capture this, so the menu must not be used after the model is gone. The station is
// copied as it was when the menu was built, and editing starts from that copy, while moving and
// deleting use only its id and find its current place when clicked.
ui::MenuTree PanelModel::favoriteContextMenu(const Station& station) {
    ui::MenuTree menu;
    menu.push_back(ui::MenuNode::item("Edit Stream", [this, station] { beginEditing(station); }));
    menu.push_back(ui::MenuNode::separator());
    menu.push_back(ui::MenuNode::item("Move Up", [this, station] { moveFavoriteUp(station); }));
    menu.push_back(ui::MenuNode::item("Move Down", [this, station] { moveFavoriteDown(station); }));
    menu.push_back(ui::MenuNode::separator());
    ui::MenuNode remove = ui::MenuNode::item("Delete", [this, id = station.id] { deleteFavorite(id); });
    remove.destructive = true;
    menu.push_back(std::move(remove));
    return menu;
}

void PanelModel::requestHistoryRefresh() const {
    if (hooks_.requestHistoryRefresh) hooks_.requestHistoryRefresh();
}

}  // namespace tavelo
