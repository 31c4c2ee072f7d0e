#pragma once
// The thin QObject between the panel frame's QML and the panel model: the
// panel's own state (tabs, toolbar, content, edit mode), each value a property
// with its own change signal, and the frame's and the favorites tab's commands.
// The bar and the lists have their own adapters.

#include "Tavelo/panel/PanelActions.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/SettingsMenuModel.h"

#include "Platform/runtime/Signal.h"

#include <QObject>
#include <QPoint>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

namespace tavelo {

class FavoritesViewModel;
class PlayerViewModel;
namespace foundation {
class SettingsStore;
}

class PanelController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(int activeTab READ activeTab NOTIFY activeTabChanged)
    Q_PROPERTY(double segmentWidth READ segmentWidth NOTIFY tabsChanged)
    Q_PROPERTY(double segmentFontSize READ segmentFontSize NOTIFY tabsChanged)
    Q_PROPERTY(double stripWidth READ stripWidth NOTIFY tabsChanged)
    Q_PROPERTY(QString firstSlot READ firstSlot NOTIFY firstSlotChanged)
    Q_PROPERTY(QString secondSlot READ secondSlot NOTIFY secondSlotChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool isEditMode READ isEditMode NOTIFY isEditModeChanged)
    Q_PROPERTY(bool backupBusy READ backupBusy NOTIFY backupBusyChanged)
    Q_PROPERTY(bool editingIsNew READ editingIsNew NOTIFY editingIsNewChanged)
    // Its change animates the content; told after `content` and `editingIsNew`.
    Q_PROPERTY(int contentAnimationKey READ contentAnimationKey NOTIFY contentAnimationKeyChanged)
    Q_PROPERTY(bool hasFavorites READ hasFavorites NOTIFY hasFavoritesChanged)

public:
    struct Services {
        std::shared_ptr<FavoritesViewModel> favorites;
        std::shared_ptr<PlayerViewModel> player;
        foundation::SettingsStore* settings = nullptr;
        PanelModel::Hooks hooks;
        SettingsMenuModel::Actions menuActions;
        PanelActions::Environment actions;
        std::function<bool()> spotifyInstalled;
        // Menus hold the panel open while they show.
        std::function<void()> holdOpen, releaseHold;
    };

    explicit PanelController(Services services, QObject* parent = nullptr);
    ~PanelController() override;

    bool dark() const;
    QVariantList tabs() const { return tabs_; }
    int activeTab() const { return activeTab_; }
    double segmentWidth() const { return segmentWidth_; }
    double segmentFontSize() const { return segmentFontSize_; }
    double stripWidth() const { return stripWidth_; }
    QString firstSlot() const { return firstSlot_; }
    QString secondSlot() const { return secondSlot_; }
    QString content() const { return content_; }
    bool isEditMode() const { return isEditMode_; }
    bool backupBusy() const { return backupBusy_; }
    bool editingIsNew() const { return editingIsNew_; }
    int contentAnimationKey() const { return contentAnimationKey_; }
    bool hasFavorites() const { return hasFavorites_; }

    PanelModel& model() { return *model_; }
    PanelActions& actions() { return actions_; }
    const SettingsMenuModel& settingsMenu() const { return menu_; }
    SettingsMenuModel::Facts menuFacts() const;
    // A pop-up menu at `at` (global), holding the panel open while it shows.
    void showMenu(const ui::MenuTree& tree, QPoint at);
    // A row's menu: at x, below the row's band top..bottom (above it when there is no room).
    void showRowMenu(const ui::MenuTree& tree, int x, int top, int bottom, std::function<void()> closed);

    Q_INVOKABLE void selectTab(int tab);
    Q_INVOKABLE void playFavorite(int row);
    Q_INVOKABLE void addStream();
    Q_INVOKABLE void toggleEditMode();
    Q_INVOKABLE void moveFavorite(int row, int offset);
    Q_INVOKABLE void editFavorite(int row);
    Q_INVOKABLE void closeEditor();
    Q_INVOKABLE void refreshHistory();
    Q_INVOKABLE void openSettingsMenu(int x, int y);
    Q_INVOKABLE void openRowMenu(int row, int x, int y);
    // At x, below the row's band top..bottom (above it when there is no room), never over it.
    Q_INVOKABLE void openRowMenu(int row, int x, int top, int bottom);
    Q_INVOKABLE void quit();

    // The panel came on screen.
    void shown();
    void refresh();

Q_SIGNALS:
    void darkChanged();
    void tabsChanged();
    void activeTabChanged();
    void firstSlotChanged();
    void secondSlotChanged();
    void contentChanged();
    void isEditModeChanged();
    void backupBusyChanged();
    void editingIsNewChanged();
    void contentAnimationKeyChanged();
    void hasFavoritesChanged();
    // A row's menu opened (its index) and closed (-1).
    void menuRowChanged(int row);

private:
    const Station* favoriteAt(int row) const;
    void queueRefresh();
    Services services_;
    std::unique_ptr<PanelModel> model_;
    SettingsMenuModel menu_;
    PanelActions actions_;
    QVariantList tabs_;
    int activeTab_ = -1;
    double segmentWidth_ = 0, segmentFontSize_ = 0, stripWidth_ = 0;
    QString firstSlot_, secondSlot_, content_;
    bool isEditMode_ = false;
    bool backupBusy_ = false;
    bool backupRunning_ = false;  // as the backup last reported
    bool editingIsNew_ = false;
    int contentAnimationKey_ = -1;
    bool hasFavorites_ = false;
    bool refreshQueued_ = false;
    std::vector<rt::Connection> connections_;
};

}  // namespace tavelo
