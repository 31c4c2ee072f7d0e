#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/system/LoginItem.h"
#include "Platform/ui/FileDialogs.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/StatusItem.h"
#include "Platform/ui/SymbolMap.h"
#include "Platform/ui/UrlOpener.h"
#include "BuildConfig.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/metadata/SongServiceLinks.h"
#include "Tavelo/model/BuildInfo.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/panel/PanelText.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerLifecycleObserverCoordinator.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QQmlContext>
#include <QQuickItem>

namespace tavelo {

// Hears the application's palette changes (the desktop switching light and dark).
class DesktopShell::PaletteWatch final : public QObject {
public:
    explicit PaletteWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && changed_) changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

bool isDarkPalette() { return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5; }

DesktopShell::DesktopShell(std::shared_ptr<FavoritesViewModel> favorites, std::shared_ptr<PlayerViewModel> player,
                           foundation::SettingsStore& settings, Options options) {
    ui::SymbolMap::loadFont();
    if (options.useTray) {
        statusItem_ = ui::StatusItem::create([this](QRect geometry) {
            if (window_) window_->toggle(geometry);
        });
    }
    window_ = std::make_unique<ui::PanelWindow>(statusItem_ ? ui::PanelWindow::Style::dropDown
                                                            : ui::PanelWindow::Style::plainWindow);
    auto dialogs = options.dialogs ? options.dialogs : ui::FileDialogs::desktop();
    auto opener = options.opener ? options.opener : ui::UrlOpener::desktop();
    ui::PanelWindow* window = window_.get();

    PanelController::Services services;
    services.favorites = favorites;
    services.player = player;
    services.settings = &settings;
    services.hooks.panelDidOpen = [this] { handoff_.use(); };
    services.hooks.scheduleCheck = [this] { catalogUpdates_.use(); };
    services.hooks.requestHistoryRefresh = [] {
        rt::NotificationCenter::shared().post(notification::historyRefreshRequested);
    };
    std::weak_ptr<PlayerViewModel> weakPlayer = player;
    services.hooks.isRecentContextActive = [weakPlayer] {
        auto p = weakPlayer.lock();
        return p && p->playbackSource().activeContext == ActiveContext::recent;
    };
    services.hooks.switchContextToFavorites = [weakPlayer] {
        if (auto p = weakPlayer.lock()) p->playbackSource().setActiveContext(ActiveContext::favorites);
    };
    services.hooks.execute = [](const PlaybackCommand& command) { PlaybackController::execute(command); };
    services.actions.dialogs = dialogs;
    services.actions.opener = opener;
    services.actions.exportBackup = [](std::vector<Station> list) { return BackupService::exportBackup(std::move(list)); };
    services.actions.maxBackupFileBytes = BackupLimits{}.maxFileBytes;
    services.actions.openRestoreWindow = [this] { restoreWindow_.use(); };
    services.spotifyInstalled = [] { return SongServiceLinks::isSpotifyInstalled(); };
    services.holdOpen = [window] { window->holdOpen(); };
    services.releaseHold = [window] { window->releaseHold(); };

    auto& menu = services.menuActions;
    std::weak_ptr<FavoritesViewModel> weakFavorites = favorites;
    menu.onBackup = [this, weakFavorites] {
        auto f = weakFavorites.lock();
        controller_->actions().runBackup(f ? f->favorites() : std::vector<Station>{});
    };
    menu.onRestore = [this] { controller_->actions().runRestore(); };
    menu.onFeedback = [this] { controller_->actions().sendFeedback(); };
    menu.onLaunchAtLoginChanged = [&settings](bool enabled) {
        auto item = system::LoginItem::forApplication(TAVELO_APP_ID);
        PanelActions::applyLaunchAtLogin(enabled, item, settings);
    };
    menu.dismissPanelThen = [window](std::function<void()> work) {
        rt::post([window, work = std::move(work)] {
            window->hide();
            work();
        });
    };
    menu.showAbout = [] {
        QMessageBox::about(nullptr, QStringLiteral("About Tavelo"),
                           QString::fromStdString("Tavelo\n" + aboutVersionText(Bundle::appVersion(), Bundle::buildNumber(),
                                                                                 BuildInfo::gitCommit()) +
                                                  "\n\n" +
                                                  aboutRightsText(BuildInfo::buildYear(),
                                                                  foundation::SettingsStore::standard().string("catalogTimestamp"),
                                                                  foundation::SettingsStore::standard().string("catalogSHA"))));
    };
    menu.quit = [] { QCoreApplication::quit(); };
    menu.setAudioEngine = [](bool custom) {
        // Stored; the engine is chosen from this setting at the next start.
        writeUseExperimentalEngine(custom);
    };
    menu.setSleepTimer = [](std::int64_t minutes) { PlaybackController::setSleepTimer(minutes); };
    menu.cancelSleepTimer = [] { PlaybackController::cancelSleepTimer(); };

    controller_ = std::make_unique<PanelController>(std::move(services));
    window_->rootContext()->setContextProperty(QStringLiteral("panel"), controller_.get());
    window_->setSource(QUrl(QStringLiteral("qrc:/panel/PanelRoot.qml")));
    applyPalette();
    paletteWatch_ = std::make_unique<PaletteWatch>([this] { applyPalette(); });
    qApp->installEventFilter(paletteWatch_.get());

    window_->onVisibility = [this](bool visible) {
        auto& center = rt::NotificationCenter::shared();
        if (visible) {
            center.post(notification::applicationWillBecomeActive);
            center.post("applicationDidBecomeActive");
            controller_->shown();
        } else {
            center.post(notification::applicationWillResignActive);
        }
    };
}

DesktopShell::~DesktopShell() {
    if (paletteWatch_) qApp->removeEventFilter(paletteWatch_.get());
    if (window_) window_->onVisibility = nullptr;
    window_.reset();
}

void DesktopShell::applyPalette() { controller_->setDark(isDarkPalette()); }

void DesktopShell::showPanel() {
    if (window_->isVisible()) {
        window_->requestActivate();
        return;
    }
    window_->showPanel(statusItem_ ? statusItem_->geometry() : QRect());
}

void DesktopShell::togglePanel() {
    if (statusItem_) {
        statusItem_->click();
    } else {
        window_->toggle();
    }
}

}  // namespace tavelo
