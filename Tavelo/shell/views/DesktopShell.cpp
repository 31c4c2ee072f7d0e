/*
 * Puts the application on the desktop as a tray icon with a drop-down panel, or as a plain window
 * where there is no tray, and keeps both in the light or dark scheme. The constructor settles the
 * tray and the palette first and leaves the costly part, the window with its controllers, models
 * and QML views, to buildPanel, which does its work once and is called by the paths that need a
 * panel. Which kind of window is made depends on statusItem_ at that moment, so while trayHost_ is
 * still waiting for a tray, requests to show the panel are only remembered and trayHostSettled
 * carries them out. Callbacks tie the parts together, many of them holding plain pointers to the
 * window or the controller, so the destructor takes things down in a set order.
 */
#include "Tavelo/shell/views/DesktopShell.h"


#include "Platform/dbus/Bus.h"
#include "Platform/dbus/FileChooserPortal.h"
#include "Platform/dbus/TrayHost.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/system/AppearancePortal.h"
#include "Platform/system/LoginItem.h"
#include "Platform/ui/AppIcon.h"
#include "Platform/ui/FileDialogs.h"
#include "Platform/ui/DarkPalette.h"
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
#include "Tavelo/panel/PlayerBarModel.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/FavoritesListModel.h"
#include "Tavelo/history/views/HistoryViews.h"
#include "Tavelo/catalog/CatalogSearchService.h"
#include "Tavelo/catalog/views/CatalogListModel.h"
#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/ui/views/Appearance.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/panel/views/PanelFrames.h"
#include "Tavelo/panel/views/PlayerBarController.h"
#include "Tavelo/panel/views/RecentStationsListModel.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerLifecycleObserverCoordinator.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <filesystem>

#include <QApplication>
#include <QLocale>
#include <QWindow>
#include <QMessageBox>
#include <QQmlContext>
#include <QQmlEngine>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQmlEngine>

#include <malloc.h>

namespace tavelo {

// Hears the application's palette changes (the desktop switching light and dark).
class DesktopShell::PaletteWatch final : public QObject {
public:
    explicit PaletteWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application object sees the events of every object in the program, so
        // the check on watched keeps this to the application's own palette event.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && changed_) changed_();
        // Never consumes the event: the widgets and windows still have to hear of the change.
        return false;
    }

private:
    std::function<void()> changed_;
};

namespace {

// The About box's icon, in points (the size the desktop's own About boxes use).
constexpr int kAboutIconSize = 64;

// Holds the panel open while a file or error dialog shows, so the focus the
// dialog takes does not hide the panel under it.
class HoldingDialogs final : public ui::FileDialogs {
public:
    // The window is borrowed, not owned, and must outlive any dialog still waiting for its answer,
    // because the wrapped callback calls it.
    HoldingDialogs(std::shared_ptr<ui::FileDialogs> inner, ui::PanelWindow* window)
        : inner_(std::move(inner)), window_(window) {}
    void save(const std::string& name, Picked picked) override {
        // The hold is taken before the dialog can take the focus; the callback made by release
        // gives it back when the answer comes.
        window_->holdOpen();
        inner_->save(name, release(std::move(picked)));
    }
    void open(Picked picked) override {
        window_->holdOpen();
        inner_->open(release(std::move(picked)));
    }
    void error(const std::string& title, const std::string& message) override {
        // An error has no callback to end the hold, so it covers just the inner call.
        window_->holdOpen();
        inner_->error(title, message);
        window_->releaseHold();
    }
    bool isOpen() const override { return inner_->isOpen(); }

private:
    // Wraps the answer so that the hold ends before the caller's own work runs. It ends for a
    // cancelled dialog too, where path is empty, so each holdOpen is paired with one releaseHold
    // as long as the inner dialog answers once.
    Picked release(Picked picked) {
        return [window = window_, picked = std::move(picked)](std::optional<std::filesystem::path> path) {
            window->releaseHold();
            picked(std::move(path));
        };
    }
    std::shared_ptr<ui::FileDialogs> inner_;
    ui::PanelWindow* window_;
};

// The desktop's file chooser through its portal, asked on first use; Qt's
// dialog stands in where the session has no portal.
ui::FileDialogs::Chooser portalChooser() {
    // The lambda is mutable because it keeps the portal between calls. Only a portal that was
    // found is kept: while the pointer is null, the next call asks the session again.
    return [portal = std::shared_ptr<dbus::FileChooserPortal>()](const ui::FileDialogs::Choice& choice,
                                                                 ui::FileDialogs::Chosen chosen) mutable {
        using Outcome = dbus::FileChooserPortal::Outcome;
        if (!portal) portal = dbus::FileChooserPortal::session();
        if (!portal) {
            // Answering "unavailable" rather than "cancelled" is what lets the caller fall back to
            // another dialog; a cancel would read as the user's decision.
            chosen(ui::FileDialogs::ChoiceOutcome::unavailable, {});
            return;
        }
        dbus::FileChooserPortal::Request request;
        request.save = choice.save;
        request.title = choice.title;
        request.currentName = choice.currentName;
        portal->choose(request, [chosen = std::move(chosen)](Outcome outcome, const std::string& uri) {
            // Any outcome other than chosen or cancelled counts as unavailable, so a portal that
            // fails is treated like one that is not there. The uri is passed on in every case and
            // has meaning for a chosen file.
            chosen(outcome == Outcome::chosen      ? ui::FileDialogs::ChoiceOutcome::chosen
                   : outcome == Outcome::cancelled ? ui::FileDialogs::ChoiceOutcome::cancelled
                                                   : ui::FileDialogs::ChoiceOutcome::unavailable,
                   uri);
        });
    };
}

// Esc closes an open popover of the panel before the panel itself hides.
class PopoverEscape final : public QObject {
public:
    // The view is also the parent, so it deletes the filter and view_ cannot dangle.
    explicit PopoverEscape(QQuickView* view) : QObject(view), view_(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ || event->type() != QEvent::KeyPress) return false;
        // Before the QML source has loaded there is no root object to ask, and the key goes on to
        // the window.
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape || !view_->rootObject()) return false;
        QVariant closed;
        // The root's closePopover reports whether it closed something. True consumes the key, so
        // the panel stays; false lets the same Esc reach the window. If the call fails, closed
        // stays invalid, which converts to false.
        QMetaObject::invokeMethod(view_->rootObject(), "closePopover", Q_RETURN_ARG(QVariant, closed));
        return closed.toBool();
    }

private:
    QQuickView* view_;
};

// Panel dismissal over the program's top-level windows.
void dismissPanelWindows(ui::PanelWindow* panel) {
    // Gathers plain facts about each top-level window and leaves the decision to
    // shouldDismissPanelWindow. Kinds are told by class name and title as well as by type: a
    // window titled "Save backup" counts as a file dialog, and a class name containing "Menu"
    // counts as a menu even if its type is not Popup.
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        PanelWindowFacts facts;
        facts.visible = w->isVisible();
        const QString type = QString::fromLatin1(w->metaObject()->className());
        facts.isMenu = w->type() == Qt::Popup || type.contains(QLatin1String("Menu"));
        facts.isFileDialog = w->title().contains(QLatin1String("Save")) || w->title().contains(QLatin1String("Open")) ||
                             type.contains(QLatin1String("FileDialog"));
        facts.isKey = w == QGuiApplication::focusWindow();
        facts.isPanel = w == panel;
        facts.title = w->title().toStdString();
        if (facts.isPanel) facts.title.clear();  // the panel counts as untitled, as a drop-down
        // Windows are hidden, not closed or deleted, so the panel can be shown again with its
        // state.
        if (shouldDismissPanelWindow(facts)) w->hide();
    }
}

}  // namespace

// The order matters: the tray is asked for or awaited first, then the colour scheme is applied,
// and only then may a panel be built. With awaitTray the constructor returns before the tray
// question is settled, and trayHostSettled finishes the start.
DesktopShell::DesktopShell(std::shared_ptr<FavoritesViewModel> favorites, std::shared_ptr<PlayerViewModel> player,
                           foundation::SettingsStore& settings, Options options)
    : favorites_(std::move(favorites)), player_(std::move(player)), settings_(settings), options_(std::move(options)) {
    // Every window the program opens (the panel, dialogs, the About box) carries our icon.
    QGuiApplication::setWindowIcon(ui::applicationIcon());
    if (options_.useTray && options_.awaitTray) {
        // Without a session bus there is no StatusNotifier tray to wait for.
        if (auto bus = dbus::Bus::session()) {
            trayHost_ = dbus::TrayHost::await(
                std::move(bus), [] { return ui::StatusItem::xembedTrayPresent(); },
                [this](dbus::TrayHost::Outcome) { trayHostSettled(); });
        }
    }
    // No wait is under way when the tray is not used, when waiting was not asked for, or when
    // there is no session bus. In these cases the answer is final now, and statusItem_ may stay
    // null.
    if (!trayHost_) makeStatusItem();
    // The desktop's scheme before the views are made: a control keeps the
    // palette it was made under.
    std::string portalError;
    portal_ = system::AppearancePortal::start(
        [this](system::AppearancePortal::Scheme scheme) { applyColorScheme(static_cast<int>(scheme)); }, &portalError);
    // The callback reports schemes through the portal; the one in force at the start is read and
    // applied here. Without a portal the application's own palette decides, through applyPalette
    // below.
    if (portal_) applyColorScheme(static_cast<int>(portal_->scheme()));
    applyPalette();
    paletteWatch_ = std::make_unique<PaletteWatch>([this] { applyPalette(); });
    qApp->installEventFilter(paletteWatch_.get());
    // Without a tray the plain window shows at once; with one, the panel's views,
    // their models and the QML engine are made when the panel first opens.
    if (!statusItem_ && !trayHost_) {
        // Both pointers must be null: with trayHost_ set a tray may still come, and building now
        // would fix the plain window style.
        buildPanel();
        if (options_.showWithoutTray) showPanel();
    }
}

system::LoginItem DesktopShell::loginItem() {
    // The argument written into the autostart entry is the one the program's entry point
    // recognises as a start at login, which in turn sets awaitTray. Both use kLoginArgument, so
    // they cannot drift apart.
    return system::LoginItem::forApplication(TAVELO_APP_ID, {kLoginArgument});
}

// Leaves statusItem_ null when the tray is not wanted; the rest of the class reads null as "no
// tray".
void DesktopShell::makeStatusItem() {
    if (!options_.useTray) return;
    statusItem_ = ui::StatusItem::create(
        [this](QRect geometry) {
            // The first click pays for building the panel; later ones return from buildPanel at
            // once. The geometry tells the window where the icon is, so it can drop down from it.
            buildPanel();
            window_->toggle(geometry);
        },
        ui::symbolicIconSource());
}

void DesktopShell::trayHostSettled() {
    // Must come first: showPanel only records the request while trayHost_ is set, so a panel asked
    // for below would otherwise never appear.
    trayHost_.reset();
    // Qt asks for the tray now, and keeps its answer: a host, an XEmbed tray, or none.
    makeStatusItem();
    // The status item did not exist when the constructor applied the palette, so it has not yet
    // been told which ink to use.
    applyPalette();
    // Without a tray the window is the only way to reach the program, so it shows. With one it
    // stays hidden, unless showPanel was called during the wait and set showWhenTraySettled_.
    if (!statusItem_ || showWhenTraySettled_) showPanel();
}

// Makes the window, then the controller, the models that take the controller, and last the QML
// that binds to them. window_ is the guard, so repeated calls cost nothing and the objects are
// never replaced. The style is chosen once from statusItem_, and a tray that appears later does
// not change it.
void DesktopShell::buildPanel() {
    if (window_) return;
    const auto& favorites = favorites_;
    const auto& player = player_;
    foundation::SettingsStore& settings = settings_;
    const Options& options = options_;
    ui::SymbolMap::loadFont();
    window_ = std::make_unique<ui::PanelWindow>(statusItem_ ? ui::PanelWindow::Style::dropDown
                                                            : ui::PanelWindow::Style::plainWindow);
    // The dialogs given in the options, or the desktop's, are both wrapped, so no file dialog can
    // bypass the hold on the panel.
    auto dialogs = std::make_shared<HoldingDialogs>(options.dialogs ? options.dialogs : ui::FileDialogs::desktop(portalChooser()),
                                                    window_.get());
    auto opener = options.opener ? options.opener : ui::UrlOpener::desktop();
    ui::PanelWindow* window = window_.get();

    PanelController::Services services;
    services.favorites = favorites;
    services.player = player;
    services.settings = &settings;
    services.hooks.panelDidOpen = options.panelDidOpen;
    services.hooks.scheduleCheck = options.scheduleCheck;
    services.hooks.requestHistoryRefresh = [] {
        rt::NotificationCenter::shared().post(notification::historyRefreshRequested);
    };
    // The playback hooks hold the player weakly so they do not extend its life; once it is gone
    // they answer false or do nothing.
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
    services.actions.openRestoreWindow = [this] {
        // Looked up when called, because restoreWindow_ is made near the end of this method, after
        // the controller that receives this hook.
        if (restoreWindow_) restoreWindow_->open(window_.get());
    };
    services.actions.feedbackAddress = TAVELO_FEEDBACK_ADDRESS;
    services.spotifyInstalled = [] { return SongServiceLinks::isSpotifyInstalled(); };
    services.holdOpen = [window] { window->holdOpen(); };
    services.releaseHold = [window] { window->releaseHold(); };

    auto& menu = services.menuActions;
    std::weak_ptr<FavoritesViewModel> weakFavorites = favorites;
    // The menu actions reach the controller through this, since controller_ is still null here: it
    // is made from these very services. They may only run once buildPanel has passed that point.
    // If the favorites are gone, the backup gets an empty list.
    menu.onBackup = [this, weakFavorites] {
        auto f = weakFavorites.lock();
        controller_->actions().runBackup(f ? f->favorites() : std::vector<Station>{});
    };
    menu.onRestore = [this] { controller_->actions().runRestore(); };
    menu.onFeedback = [this] { controller_->actions().sendFeedback(); };
    menu.onLaunchAtLoginChanged = [&settings](bool enabled) {
        auto item = loginItem();
        PanelActions::applyLaunchAtLogin(enabled, item, settings);
    };
    menu.dismissPanelThen = [window](std::function<void()> work) {
        // Always a later turn of the main queue, so a menu has closed by then.
        rt::post([window, work = std::move(work)] {
            // The windows go before the work runs, so a dialog or browser opened by the work is
            // not among those hidden.
            dismissPanelWindows(window);
            work();
        });
    };
    menu.showAbout = [] {
        const std::string text =
            "Tavelo\n" + aboutVersionText(Bundle::appVersion(), Bundle::buildNumber(), BuildInfo::gitCommit()) + "\n\n" +
            aboutRightsText(BuildInfo::buildYear(), foundation::SettingsStore::standard().string("catalogTimestamp"),
                            foundation::SettingsStore::standard().string("catalogSHA"));
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About Tavelo"), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.setObjectName(QStringLiteral("aboutBox"));
        const QIcon icon = ui::applicationIcon();
        box.setWindowIcon(icon);
        // The size is in points and the ratio turns it into pixels: 64 at a ratio of 2 asks for
        // 128 by 128, which keeps the icon sharp on dense screens.
        box.setIconPixmap(icon.pixmap(QSize(kAboutIconSize, kAboutIconSize), box.devicePixelRatio()));
        // Runs a nested event loop until the box closes. The box can therefore live on the stack,
        // while posted work and signals still run in the meantime.
        box.exec();
    };
    menu.quit = [] { QCoreApplication::quit(); };
    // The fallback only writes the setting. Moving a playing station to the other engine is up to
    // the function given in the options.
    menu.setAudioEngine = options.setAudioEngine ? options.setAudioEngine : [](bool custom) {
        writeUseExperimentalEngine(custom);
    };
    menu.setSleepTimer = [](std::int64_t minutes) { PlaybackController::setSleepTimer(minutes); };
    menu.cancelSleepTimer = [] { PlaybackController::cancelSleepTimer(); };

    // The QML types must be registered before setSource below loads views that use them.
    Appearance::registerTypes();
    // Copied before services is moved from on the next line; menu refers into services and must
    // not be read after that.
    const auto applyLoginItem = menu.onLaunchAtLoginChanged;  // for a restore, below
    // Made ahead of the bar, the lists, the menus and the editor, which all take a reference or
    // pointer to it.
    controller_ = std::make_unique<PanelController>(std::move(services));
    PlayerBarController::Services barServices;
    barServices.favorites = favorites;
    barServices.player = player;
    barServices.settings = &settings;
    barServices.openLink = [opener](const std::string& url) { opener->open(url); };
    barServices.spotifyInstalled = [] { return SongServiceLinks::isSpotifyInstalled(); };
    barServices.togglePlayback = [] { PlaybackController::execute(togglePlaybackCommand()); };
    barServices.imageCache = ImageCache::sharedPointer();
    bar_ = std::make_unique<PlayerBarController>(std::move(barServices), *controller_);
    FavoritesListModel::Services listServices;
    listServices.favorites = favorites;
    listServices.player = player;
    listServices.settings = &settings;
    listServices.imageCache = ImageCache::sharedPointer();
    favoritesList_ = std::make_unique<FavoritesListModel>(std::move(listServices), favoritesListFrame(*controller_));
    RecentStationsListModel::Services recentServices;
    recentServices.player = player;
    recentServices.execute = [](const PlaybackCommand& command) { PlaybackController::execute(command); };
    recentServices.imageCache = ImageCache::sharedPointer();
    recentList_ = std::make_unique<RecentStationsListModel>(std::move(recentServices), *controller_);
    HistoryListModel::Services historyServices;
    historyServices.container = options.history;
    historyServices.settings = &settings;
    historyServices.spotifyInstalled = [] { return SongServiceLinks::isSpotifyInstalled(); };
    historyServices.spotifySearchURL = [](const std::optional<std::string>& isrc, const std::optional<std::string>& artist,
                                          const std::optional<std::string>& title) {
        // Turns an optional string into an optional view without copying and keeps a missing value
        // missing. The views point into the caller's strings, which live until the call returns.
        auto view = [](const std::optional<std::string>& s) {
            return s ? std::optional<std::string_view>(*s) : std::nullopt;
        };
        return SongServiceLinks::spotifySearchURL(view(isrc), view(artist), view(title));
    };
    historyServices.openLink = [opener](const std::string& url) { opener->open(url); };
    historyServices.imageCache = ImageCache::sharedPointer();
    // History rows pass both their top and bottom edge, while the catalog's menu below uses only
    // the bottom and opens at a single point.
    historyServices.showMenu = [controller = controller_.get()](const ui::MenuTree& tree, int x, int top, int bottom) {
        controller->showRowMenu(tree, x, top, bottom, {});
    };
    historyViews_ = std::make_unique<HistoryViews>(std::move(historyServices));
    catalog_ = options.catalog;
    // A catalog from the options is used as it is; the dependencies below are built only when none
    // was given.
    if (!catalog_) {
        CatalogViewModel::Dependencies catalogDeps;
        catalogDeps.searchService = std::make_shared<CatalogSearchService>();
        // Takes the part after the underscore: "de_AT" gives "AT". A locale such as "C" has no
        // such part, and the country is then left unset rather than set to an empty string.
        const QString region = QLocale::system().name().section(QLatin1Char('_'), 1, 1);
        if (!region.isEmpty()) catalogDeps.userCountryCode = region.toStdString();
        catalogDeps.settings = &settings;
        catalog_ = CatalogViewModel::create(std::move(catalogDeps));
    }
    CatalogListModel::Services catalogServices;
    catalogServices.catalog = catalog_;
    catalogServices.favorites = favorites;
    catalogServices.player = player;
    catalogServices.execute = [](const PlaybackCommand& command) { PlaybackController::execute(command); };
    catalogServices.feedbackAddress = TAVELO_FEEDBACK_ADDRESS;
    catalogServices.openReport = [window, opener](const std::string& link) {
        // Posted for the same reason as dismissPanelThen: the menu that asked for the report has
        // to close first, and the panel is hidden before the link opens.
        rt::post([window, opener, link] {
            dismissPanelWindows(window);
            opener->open(link);
        });
    };
    catalogServices.catalogFileExists = [] {
        std::error_code ec;
        // The form with an error code does not throw: a path that cannot be examined counts as a
        // missing catalog.
        return std::filesystem::exists(catalogDatabaseURL(), ec);
    };
    catalogServices.settings = &settings;
    catalogServices.imageCache = ImageCache::sharedPointer();
    catalogServices.showMenu = [controller = controller_.get()](const ui::MenuTree& tree, int x, int, int bottom) {
        controller->showMenu(tree, QPoint(x, bottom));
    };
    catalogList_ = std::make_unique<CatalogListModel>(std::move(catalogServices));
    editor_ = std::make_unique<EditFavoriteSheet>(EditFavoriteSheet::Services{favorites, player, ImageCache::sharedPointer()},
                                                  editorFrame(*controller_));
    // A restore may change "launchAtLogin": the autostart entry follows it, or
    // the setting follows the entry when registering fails.
    restoreWindow_ = std::make_unique<RestoreConfirmWindow>(
        favorites, *window_->engine(), [&settings, applyLoginItem] {
            // Reads the setting after the restore has written it, and passes it through the same
            // function as the menu's switch, so both keep entry and setting in step the same way.
            if (applyLoginItem) applyLoginItem(settings.boolValue("launchAtLogin"));
        });

    // The views find their modules under "qrc:/qt/qml"; the tab slot finds each
    // subsystem's view by the content it shows.
    window_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // All names must be set before setSource, because the views resolve them while loading. The
    // context does not own these objects; they have to outlive the QML, which the destructor sees
    // to.
    auto* context = window_->rootContext();
    context->setContextProperty(QStringLiteral("panel"), controller_.get());
    context->setContextProperty(QStringLiteral("bar"), bar_.get());
    context->setContextProperty(QStringLiteral("favoritesModel"), favoritesList_.get());
    context->setContextProperty(QStringLiteral("historyViews"), historyViews_.get());
    context->setContextProperty(QStringLiteral("recentModel"), recentList_.get());
    context->setContextProperty(QStringLiteral("catalogModel"), catalogList_.get());
    context->setContextProperty(QStringLiteral("editor"), editor_.get());
    context->setContextProperty(
        QStringLiteral("panelViews"),
        QVariantMap{{QStringLiteral("favorites"), QStringLiteral("qrc:/qt/qml/Tavelo/Favorites/FavoritesView.qml")},
                    {QStringLiteral("editor"), QStringLiteral("qrc:/qt/qml/Tavelo/Favorites/EditFavoriteSheet.qml")},
                    {QStringLiteral("history"), QStringLiteral("qrc:/qt/qml/Tavelo/History/MacHistoryView.qml")},
                    {QStringLiteral("recent"), QStringLiteral("qrc:/qt/qml/Tavelo/Panel/RecentStationsView.qml")},
                    {QStringLiteral("catalog"), QStringLiteral("qrc:/qt/qml/Tavelo/Catalog/MacCatalogView.qml")}});
    window_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tavelo/Panel/PanelRoot.qml")));
    // Installed on the window itself, so it sees the key before the window handles it. The window
    // owns the filter as its parent.
    window_->installEventFilter(new PopoverEscape(window_.get()));

    // Showing tells the controller, and hiding starts the memory release. The callback uses this,
    // so the destructor clears it before the window goes.
    window_->onVisibility = [this](bool visible) {
        if (visible) {
            controller_->shown();
        } else {
            giveBackMemory();
        }
    };
    // The panel taking and losing the focus is the application becoming active
    // and resigning (the favorites sync and the player's lifecycle follow these).
    QObject::connect(window_.get(), &QWindow::activeChanged, window_.get(), [window = window_.get()] {
        auto& center = rt::NotificationCenter::shared();
        if (window->isActive()) {
            // Becoming active posts a "will" and a "did" notice in that order, back to back;
            // losing the focus posts only the "will resign" one.
            center.post(notification::applicationWillBecomeActive);
            center.post(notification::applicationDidBecomeActive);
        } else {
            center.post(notification::applicationWillResignActive);
        }
    });
}

DesktopShell::~DesktopShell() {
    // The restore window was built on the panel window's QML engine, so it has to go while that
    // engine exists.
    restoreWindow_.reset();
    // Ends the scheme callbacks, which would call into this object during its destruction.
    portal_.reset();
    if (paletteWatch_) qApp->removeEventFilter(paletteWatch_.get());
    // Cleared first because destroying a visible window can report it as hidden, which would run
    // giveBackMemory on a shell being torn down.
    if (window_) window_->onVisibility = nullptr;
    // Reset here rather than left to the members' own destruction, so the QML is gone while the
    // controllers and models it binds to still exist.
    window_.reset();
}

void DesktopShell::giveBackMemory() {
    // A later turn, once the window has dropped its scene graph: the logos and
    // artwork kept in memory (their files stay), the script engine's garbage and
    // unused components go, and the heap's free pages return to the system.
    // The shell may be gone by then: the window is looked at only while it lives.
    rt::post([window = QPointer<ui::PanelWindow>(window_.get())] {
        // If the panel was reopened before this turn came, its images are in use again and nothing
        // is released.
        if (!window || window->isVisible()) return;
        ImageCache::shared().clearMemory();
        window->engine()->collectGarbage();
        window->engine()->trimComponentCache();
        ::malloc_trim(0);
    });
}

// Works from the application's current palette, not from a remembered scheme, so it can be called
// at any time and as often as needed: at start, on a palette event, on a scheme change and when
// the tray arrives.
void DesktopShell::applyPalette() {
    const bool dark = ui::isDarkPalette();
    Appearance::shared().setDark(dark);
    // The icon is inked for the tray it lies on; for the program's scheme only
    // where the tray cannot be seen.
    if (statusItem_) statusItem_->followTray(dark);
}

void DesktopShell::applyColorScheme(int scheme) {
    // Only an explicit wish for dark counts; no preference and a wish for light are treated alike.
    const bool preferDark = scheme == static_cast<int>(system::AppearancePortal::Scheme::preferDark);
    ui::followDarkPreference(preferDark, darkened_);
    // Called directly as well as through the palette watch, so the views and the icon are right
    // even if the palette itself did not change.
    applyPalette();
}

// The accessors build the panel on demand, so a caller never meets a null object, and the
// reference stays valid as long as the shell. Calling one while a tray is still awaited settles on
// the plain window style, because statusItem_ is null then.
ui::PanelWindow& DesktopShell::window() {
    buildPanel();
    return *window_;
}
PanelController& DesktopShell::controller() {
    buildPanel();
    return *controller_;
}
PlayerBarController& DesktopShell::bar() {
    buildPanel();
    return *bar_;
}
FavoritesListModel& DesktopShell::favoritesList() {
    buildPanel();
    return *favoritesList_;
}
RecentStationsListModel& DesktopShell::recentList() {
    buildPanel();
    return *recentList_;
}
CatalogViewModel& DesktopShell::catalog() {
    buildPanel();
    // This may be the object handed in through the options, shared with whoever supplied it.
    return *catalog_;
}
EditFavoriteSheet& DesktopShell::editor() {
    buildPanel();
    return *editor_;
}
RestoreConfirmWindow& DesktopShell::restoreWindow() {
    buildPanel();
    return *restoreWindow_;
}

void DesktopShell::showPanel() {
    // Made now, the panel would be the plain window for good.
    if (trayHost_) {
        // A flag, not a count: several requests during the wait lead to one showing.
        showWhenTraySettled_ = true;
        return;
    }
    buildPanel();
    if (window_->isVisible()) {
        // A visible panel is only brought to the front. This is what sets showPanel apart from a
        // toggle, which would hide it.
        window_->requestActivate();
        return;
    }
    // With a tray the panel is placed at the icon; the empty rectangle means there is no icon to
    // place it by.
    window_->showPanel(statusItem_ ? statusItem_->anchor() : QRect());
}

void DesktopShell::reopen() {
    // With a tray this acts like a click and may hide an open panel; the plain window is only ever
    // shown or raised. During the wait for a tray statusItem_ is null, so the request goes to
    // showPanel and is remembered.
    if (statusItem_) {
        togglePanel();
    } else {
        showPanel();
    }
}

void DesktopShell::togglePanel() {
    if (trayHost_) {
        // There is nothing to hide during the wait, so each call asks for showing: two toggles
        // before the tray settles still end with the panel shown, not cancelled out.
        showPanel();
    } else if (statusItem_) {
        // Goes through the status item so that it takes the same path as a click on the icon,
        // including the building of the panel.
        statusItem_->click();
    } else {
        buildPanel();
        window_->toggle();
    }
}

}  // namespace tavelo
