#pragma once
// The thin QObject between the panel's QML and its presentation models: it
// publishes one `state` map that the views bind to and forwards their clicks.

#include "Tavelo/panel/ArtworkLoader.h"
#include "Tavelo/panel/PanelActions.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/SettingsMenuModel.h"

#include "Platform/runtime/Signal.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavelo::ui {
struct MenuAnchor;
}

namespace tavelo {

class FavoritesViewModel;
class ImageCache;
class PlayerViewModel;
namespace foundation {
class SettingsStore;
}

class PanelController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY stateChanged)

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
        std::shared_ptr<ImageCache> imageCache;  // no artwork without one
    };

    explicit PanelController(Services services, QObject* parent = nullptr);
    ~PanelController() override;

    QVariantMap state() const { return state_; }
    bool dark() const { return dark_; }
    void setDark(bool dark);
    PanelModel& model() { return *model_; }
    PanelActions& actions() { return actions_; }
    const SettingsMenuModel& settingsMenu() const { return menu_; }
    SettingsMenuModel::Facts menuFacts() const;

    Q_INVOKABLE QString symbol(const QString& name) const;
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
    Q_INVOKABLE void openStreamPicker(int x, int y);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void addToFavorites();
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void toggleRecognition();
    Q_INVOKABLE void openLink(const QString& url);
    Q_INVOKABLE void quit();
    Q_INVOKABLE void holdPanel(bool hold);

    // The panel came on screen.
    void shown();
    void refresh();

Q_SIGNALS:
    void stateChanged();

private:
    void showMenu(const ui::MenuTree& tree, int x, int y);
    void showMenu(const ui::MenuTree& tree, const ui::MenuAnchor& anchor);
    Services services_;
    std::unique_ptr<PanelModel> model_;
    SettingsMenuModel menu_;
    PanelActions actions_;
    QVariantMap state_;
    bool dark_ = false;
    double volume_ = 1.0;
    bool refreshQueued_ = false;
    bool backupBusy_ = false;
    std::vector<rt::Connection> connections_;
    std::shared_ptr<ArtworkLoader> barArtwork_;
    std::map<std::string, std::shared_ptr<ArtworkLoader>> rowArtwork_;  // by station id
    void queueRefresh();
    QString artworkURL(const QString& slot, const std::shared_ptr<ArtworkLoader>& loader);
};

}  // namespace tavelo
