// The program entry: hands its links to a running instance if there is one,
// otherwise starts the application on Qt's event loop until quit, SIGINT or SIGTERM.

#include "BuildConfig.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/system/LoginItem.h"
#include "Platform/system/ApplicationBus.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/widgets/WidgetCenter.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/shell/TaveloApp.h"
#include "Tavelo/shell/views/DesktopShell.h"

#include <QApplication>
#include <QInputDialog>
#include <QPointer>
#include <QStringList>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <optional>
#include <functional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Qt's own command-line options (QGuiApplication and QApplication); the
// first list takes the next argument as its value.
constexpr std::array<std::string_view, 12> kQtOptionsWithValue{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"};
constexpr std::array<std::string_view, 6> kQtFlags{"reverse", "widgetcount", "nograb", "dograb", "sync",
                                                   "qmljsdebugger"};

bool isLink(std::string_view arg) {
    constexpr std::string_view scheme = "tavelo:";
    if (arg.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i]) return false;
    return true;
}

struct Arguments {
    std::vector<std::string> links;
    bool atLogin = false;  // started by the autostart entry
    std::optional<std::string> refused;  // the first argument that is neither a link nor Qt's
};

// Only "tavelo" links are ours; Qt's options are left to Qt; anything else
// (a file path with a colon, say) is refused rather than taken for a link.
Arguments readArguments(int argc, char** argv) {
    Arguments out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (isLink(arg)) {
            out.links.emplace_back(arg);
            continue;
        }
        if (arg == tavelo::DesktopShell::kLoginArgument) {
            out.atLogin = true;
            continue;
        }
        std::string_view name = arg;
        if (name.starts_with("--")) name.remove_prefix(2);
        else if (name.starts_with("-")) name.remove_prefix(1);
        else name = {};
        const bool hasValue = name.find('=') != std::string_view::npos;
        name = name.substr(0, name.find('='));
        const auto known = [name](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
        if (!name.empty() && known(kQtOptionsWithValue)) {
            if (!hasValue) ++i;  // its value
            if (i < argc) continue;
        } else if (!name.empty() && known(kQtFlags)) {
            continue;
        }
        out.refused = std::string(arg);
        break;
    }
    return out;
}

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// An intent's missing value, asked without blocking the main queue: the answer
// arrives when the dialog closes; the function returned closes it unanswered.
std::function<void()> askForValue(const std::string& prompt,
                                  const std::vector<std::pair<std::string, std::string>>& choices,
                                  std::function<void(std::optional<std::string>)> answer) {
    auto* dialog = new QInputDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Tavelo"));
    dialog->setLabelText(QString::fromStdString(prompt));
    if (!choices.empty()) {
        QStringList titles;
        for (const auto& choice : choices) titles << QString::fromStdString(choice.first);
        dialog->setComboBoxItems(titles);
        dialog->setComboBoxEditable(false);
    }
    QObject::connect(dialog, &QInputDialog::finished, [dialog, choices, answer](int result) {
        if (result != QDialog::Accepted) return answer(std::nullopt);
        const std::string text = dialog->textValue().toStdString();
        for (const auto& choice : choices)
            if (choice.first == text) return answer(choice.second);
        answer(text);
    });
    dialog->show();
    return [guarded = QPointer<QInputDialog>(dialog)] {
        if (guarded) guarded->reject();
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by one waiting thread and turned into a quit on the main
    // queue, so shutdown runs in order with everything else. Block them before any
    // other thread starts so that none of those threads receives them.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    auto queue = std::make_shared<tavelo::rt::MainQueue>(tavelo::rt::systemClock());
    tavelo::rt::setMainQueue(queue);

    // Requests that reach us over the bus before the application is up wait here.
    auto app = std::make_shared<std::unique_ptr<tavelo::TaveloApp>>();
    tavelo::system::ApplicationBus::Handlers handlers;
    handlers.open = [app](std::vector<std::string> links) {
        if (*app) (*app)->openLinks(links);
    };
    handlers.activate = [app] {
        if (*app) (*app)->activate();
    };
    handlers.activateAction = [app](std::string action) {
        if (*app) (*app)->activateAction(action);
    };
    const Arguments arguments = readArguments(argc, argv);
    if (arguments.refused) {
        std::fprintf(stderr,
                     "Tavelo: not a tavelo link or Qt option: %s\nUsage: Tavelo [--login] [tavelo://play?...]... [Qt options]\n",
                     arguments.refused->c_str());
        return 2;
    }
    const std::vector<std::string>& links = arguments.links;
    tavelo::system::ApplicationBus::Role role;
    std::string busError;
    auto bus = tavelo::system::ApplicationBus::start(TAVELO_APP_ID, links, handlers, role, &busError);
    if (role == tavelo::system::ApplicationBus::Role::forwarded) return 0;  // before any settings or store is touched
    if (role == tavelo::system::ApplicationBus::Role::ownerUnreachable) {
        // A second program on the same settings and store would fight the first.
        const std::string message = "The running Tavelo did not take this request: " + busError;
        tavelo::makeLogger("IncomingURL").error(message);
        std::fprintf(stderr, "Tavelo: %s\n", message.c_str());
        return 1;
    }

    if (bus) {
        tavelo::widgets::WidgetCenter::shared().setReloadHandler([b = bus.get()] {
            b->emitSignal(tavelo::widgets::WidgetCenter::signalInterface, tavelo::widgets::WidgetCenter::reloadSignal);
        });
    }

    // Without a display (and no Qt platform asked for) there is no panel and no
    // tray to show: the program plays links and answers the bus and the media
    // controls, and loads none of the GUI.
    const bool headless = !hasDisplay() && !std::getenv("QT_QPA_PLATFORM");
    std::unique_ptr<QCoreApplication> qtApp;
    if (headless) {
        qtApp = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        // The panel is one small window shown now and then: Qt's software
        // renderer draws it without a GL driver and its context kept in memory.
        // QT_QUICK_BACKEND still chooses another.
        if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        qtApp = std::make_unique<QApplication>(argc, argv);
        // The desktop finds the entry, and with it the icon, by this name.
        QGuiApplication::setDesktopFileName(QStringLiteral(TAVELO_APP_ID));
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setQuitOnLastWindowClosed(false);
    }
    tavelo::ui::QtMainQueueDriver driver(queue);

    std::thread signalWaiter([queue, quitSignals] {
        int received = 0;
        sigwait(&quitSignals, &received);
        queue->post([] { QCoreApplication::quit(); });
    });
    signalWaiter.detach();

    *app = std::make_unique<tavelo::TaveloApp>();
    if (role == tavelo::system::ApplicationBus::Role::unavailable) (*app)->noteSingleInstanceUnavailable(busError);
    if (hasDisplay()) (*app)->setValueRequester(askForValue);
    if (bus) (*app)->attachBus(bus->bus(), tavelo::system::ApplicationBus::objectPath(TAVELO_APP_ID));
    (*app)->start();
    // Links given on the command line play before anything that can wait (the
    // panel's views) and before the delayed resume decision.
    if (!links.empty()) (*app)->openLinks(links);
    // An autostart entry written before it said "at login" says so now.
    if (std::string error; !tavelo::DesktopShell::loginItem().refresh(&error))
        tavelo::log::Logger("LoginItem").error("Cannot update the autostart entry: " + error);
    // The panel and the tray icon; a second start without links shows the panel.
    std::unique_ptr<tavelo::DesktopShell> shell;
    if (auto favorites = tavelo::TaveloApp::sharedFavorites.lock(); favorites && !headless) {
        tavelo::DesktopShell::Options options;
        options.setAudioEngine = [app](bool custom) {
            if (*app) (*app)->setAudioEngine(custom);
        };
        options.panelDidOpen = [app] {
            if (*app) (*app)->panelDidOpen();
        };
        options.scheduleCheck = [app] {
            if (*app) (*app)->scheduleCatalogCheck();
        };
        options.history = (*app)->historyContainer();
        // Started at login the program may be up before the desktop's tray: the
        // shell waits for it, and shows the plain window itself when none comes.
        // Started by hand, the desktop's tray is there or never comes.
        options.awaitTray = arguments.atLogin;
        options.showWithoutTray = true;
        shell = std::make_unique<tavelo::DesktopShell>(favorites, tavelo::TaveloApp::sharedPlayer.lock(),
                                                       tavelo::foundation::SettingsStore::standard(), options);
        (*app)->setPanelPresenter({[shell = shell.get()] { shell->reopen(); }, [shell = shell.get()] { shell->showPanel(); }});
    }
    (*app)->registerForRemoteNotifications();
    const int status = QCoreApplication::exec();
    (*app)->setPanelPresenter({});
    shell.reset();
    (*app)->shutdown();
    tavelo::widgets::WidgetCenter::shared().setReloadHandler(nullptr);
    bus.reset();
    app->reset();
    return status;
}
