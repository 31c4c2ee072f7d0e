#pragma once
// The panel root: the active tab, the station editor's state, the edit mode,
// the toolbar slots and the tab strip, and the favorites tab's commands. The
// views bind to it and forward clicks. Qt-free, main thread.

#include "Platform/runtime/Signal.h"
#include "Platform/ui/MenuTree.h"
#include "Tavelo/model/MacPanelTab.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

class FavoritesViewModel;

enum class ToolbarSlot { addStream, editMode, refresh, clear26, clear18 };
struct ToolbarSlots {
    ToolbarSlot first;
    ToolbarSlot second;
    friend bool operator==(const ToolbarSlots&, const ToolbarSlots&) = default;
};
ToolbarSlots toolbarSlots(MacPanelTab tab, bool editorOpen, bool editFormIsEmpty, bool hasFavorites);

struct TabStripMetrics {
    double segmentWidth;
    double fontSize;
    double stripWidth;  // segments, gaps and 2-point padding on each side
};
TabStripMetrics tabStripMetrics(std::size_t visibleTabs);
std::string tabTitle(MacPanelTab tab);

// What fills the content area.
enum class PanelContent { editor, catalog, history, recent, favorites };

PlaybackCommand playFavoriteCommand(const Station& station);

class PanelModel {
public:
    struct Hooks {
        std::function<void()> panelDidOpen;    // Handoff
        std::function<void()> scheduleCheck;   // catalog update check
        std::function<void()> requestHistoryRefresh;
        // Turning recent stations off while playing from that list.
        std::function<bool()> isRecentContextActive;
        std::function<void()> switchContextToFavorites;
        std::function<void(const PlaybackCommand&)> execute;
    };

    PanelModel(std::shared_ptr<FavoritesViewModel> favorites, Hooks hooks);

    rt::Signal<> changed;

    MacPanelTab activeTab() const { return activeTab_; }
    void selectTab(MacPanelTab tab);
    const std::optional<Station>& editingStation() const { return editingStation_; }
    bool editingIsNew() const { return editingIsNew_; }
    bool editFormIsEmpty() const { return editFormIsEmpty_; }
    void setEditFormIsEmpty(bool empty);
    bool isEditMode() const { return isEditMode_; }
    void setEditMode(bool on);
    int contentAnimationKey() const { return editingStation_ ? 99 : static_cast<int>(activeTab_); }
    PanelContent content() const;
    ToolbarSlots slots() const;
    std::vector<MacPanelTab> visibleTabs() const { return visiblePanelTabs(recentEnabled_, historyEnabled_); }

    // The panel came on screen.
    void shown();
    void toggleNewStationEditor();
    void closeEditor();
    void beginEditing(const Station& station);
    void historyEnabledChanged(bool enabled);
    void recentEnabledChanged(bool enabled);
    void setTabVisibility(bool recentEnabled, bool historyEnabled);

    // The favorites tab.
    void playFavorite(const Station& station) const;
    void deleteFavorite(const Uuid& id) const;
    void moveFavoriteUp(const Station& station) const;
    void moveFavoriteDown(const Station& station) const;
    ui::MenuTree favoriteContextMenu(const Station& station);
    void requestHistoryRefresh() const;

private:
    void tabDidChange();
    std::optional<std::size_t> indexOfFavorite(const Uuid& id) const;

    std::shared_ptr<FavoritesViewModel> favorites_;
    Hooks hooks_;
    MacPanelTab activeTab_ = MacPanelTab::favorites;
    std::optional<Station> editingStation_;
    bool editingIsNew_ = false;
    bool editFormIsEmpty_ = true;
    bool isEditMode_ = false;
    bool recentEnabled_ = false;
    bool historyEnabled_ = true;
};

}  // namespace tavelo
