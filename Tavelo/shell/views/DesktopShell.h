#pragma once
// The desktop face of the program: the tray icon, the panel window with its
// QML, and the application activation notifications. Made by main() after
// TaveloApp::start(); TaveloApp::activate() shows the panel. With a tray the
// panel is made when it first opens.

#include <functional>
#include <memory>

class QQuickView;

namespace tavelo {

class FavoritesViewModel;
class PlayerViewModel;
class EditFavoriteSheet;
class FavoritesListModel;
class RecentStationsListModel;
class HistoryViews;
class CatalogListModel;
class CatalogViewModel;
class SongHistoryContainer;
class RestoreConfirmWindow;
class PanelController;
class PlayerBarController;
namespace dbus {
class TrayHost;
}
namespace foundation {
class SettingsStore;
}
namespace system {
class AppearancePortal;
class LoginItem;
}
namespace ui {
class PanelWindow;
class StatusItem;
class FileDialogs;
class UrlOpener;
}  // namespace ui

class DesktopShell {
public:
    // The argument of the autostart entry: the program starts at login, maybe
    // before the desktop's tray.
    static constexpr const char* kLoginArgument = "--login";
    // The program's autostart entry, which runs it with kLoginArgument.
    static system::LoginItem loginItem();

    struct Options {
        bool useTray = true;  // false: always the plain window
        // The tray icon waits for the desktop's tray host (at login the program
        // may start before the desktop's panel), at most dbus::TrayHost's bound.
        // Meanwhile nothing shows and a request to show the panel waits; without
        // a tray after the wait the plain window shows by itself.
        bool awaitTray = false;
        // Without a tray the plain window shows at once (the program's own start).
        bool showWithoutTray = false;
        std::shared_ptr<ui::FileDialogs> dialogs;  // the desktop's when none
        std::shared_ptr<ui::UrlOpener> opener;     // the desktop's when none
        std::function<void(bool)> setAudioEngine;  // only stored when none
        std::function<void()> panelDidOpen;        // Handoff
        std::function<void()> scheduleCheck;       // catalog update check
        std::shared_ptr<SongHistoryContainer> history;  // the History tab's store
        std::shared_ptr<CatalogViewModel> catalog;      // the panel's one; made here when none
    };

    DesktopShell(std::shared_ptr<FavoritesViewModel> favorites, std::shared_ptr<PlayerViewModel> player,
                 foundation::SettingsStore& settings, Options options);
    ~DesktopShell();

    // Shows the panel (at the tray when there is one).
    void showPanel();
    // A tray click: toggles the panel at the tray.
    void togglePanel();
    // A second start without links or the desktop's Activate: as a tray click
    // with a tray, else shows the plain window.
    void reopen();
    ui::StatusItem* statusItem() { return statusItem_.get(); }

    // The panel's parts; each makes the panel when it was not made yet.
    ui::PanelWindow& window();
    PanelController& controller();
    PlayerBarController& bar();
    FavoritesListModel& favoritesList();
    RecentStationsListModel& recentList();
    CatalogViewModel& catalog();
    EditFavoriteSheet& editor();
    RestoreConfirmWindow& restoreWindow();
    bool hasTray() const { return statusItem_ != nullptr; }
    // Still waiting for the desktop's tray host (Options::awaitTray).
    bool awaitingTray() const { return trayHost_ != nullptr; }
    // Whether the panel's views exist yet (with a tray: once it first opened).
    bool panelBuilt() const { return window_ != nullptr; }
    // Follows the palette: "dark" when the window colour's lightness is below 0.5.
    void applyPalette();
    // The desktop prefers dark (1), light (2) or nothing (0): a light palette
    // under a dark preference becomes a dark Fusion palette, and back.
    void applyColorScheme(int scheme);

private:
    // The panel's window, views and models, once.
    void buildPanel();
    // The tray icon (none without a tray), inked as the panel.
    void makeStatusItem();
    void trayHostSettled();
    void giveBackMemory();
    std::shared_ptr<FavoritesViewModel> favorites_;
    std::shared_ptr<PlayerViewModel> player_;
    foundation::SettingsStore& settings_;
    Options options_;
    class PaletteWatch;
    std::unique_ptr<PaletteWatch> paletteWatch_;
    std::unique_ptr<system::AppearancePortal> portal_;
    bool darkened_ = false;  // we replaced a light palette with the dark one
    std::unique_ptr<ui::StatusItem> statusItem_;
    std::unique_ptr<dbus::TrayHost> trayHost_;
    bool showWhenTraySettled_ = false;
    // The window goes first, so its QML never sees the controller gone.
    std::unique_ptr<PanelController> controller_;
    std::unique_ptr<PlayerBarController> bar_;
    std::unique_ptr<FavoritesListModel> favoritesList_;
    std::unique_ptr<RecentStationsListModel> recentList_;
    std::unique_ptr<HistoryViews> historyViews_;
    std::shared_ptr<CatalogViewModel> catalog_;
    std::unique_ptr<CatalogListModel> catalogList_;
    std::unique_ptr<EditFavoriteSheet> editor_;
    std::unique_ptr<ui::PanelWindow> window_;
    std::unique_ptr<RestoreConfirmWindow> restoreWindow_;
};

}  // namespace tavelo
