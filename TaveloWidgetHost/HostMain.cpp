/*
 * Runs the desktop widget host from arguments to exit status. It loads the plug-in, claims the bus
 * name, builds the host over the stored placements and stays in the event loop until a quit. When
 * the name is taken, it passes its requests to the running host over D-Bus and ends. Without a
 * session bus it runs on its own, with no name and no remote methods. Status 2 means bad arguments
 * or a widget that could not be added, 1 a failed start or hand-over.
 */
#include "TaveloWidgetHost/HostMain.h"

#include "BuildConfig.h"
#include "TaveloWidgetHost/WidgetHost.h"

#include "Platform/dbus/Bus.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/system/AppearancePortal.h"
#include "Platform/ui/AppIcon.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Platform/ui/SymbolMap.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <pthread.h>
#include <optional>
#include <string>
#include <thread>

#ifndef TAVELO_WIDGET_PLUGIN_PATH
#define TAVELO_WIDGET_PLUGIN_PATH ""
#endif

namespace tavelo {

namespace {

constexpr const char* kUsage =
    "usage: tavelo-widget-host [--add KIND] [--gallery] [--extension FILE]\n"
    "  --add KIND     place a widget of that kind (TaveloSmallWidget, TaveloStationsWidget, TaveloMediumWidget)\n"
    "  --gallery      open the widget gallery\n"
    "  --extension FILE  the widget plug-in to load\n";

struct Arguments {
    std::vector<std::string> add;
    bool gallery = false;
    std::string plugin;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An --add with nothing after it falls through to the last branch and gives the usage
        // text. Repeated --add options add up in order, while the last --extension wins.
        if (arg == "--add" && i + 1 < argc) a.add.push_back(argv[++i]);
        else if (arg == "--gallery") a.gallery = true;
        else if (arg == "--extension" && i + 1 < argc) a.plugin = argv[++i];
        else return std::nullopt;
    }
    return a;
}

// The command line comes before the environment, and that before the built-in path; an empty
// variable counts as unset.
std::filesystem::path pluginPath(const Arguments& a) {
    if (!a.plugin.empty()) return a.plugin;
    if (const char* env = std::getenv("TAVELO_WIDGET_PLUGIN"); env && *env) return env;
    return TAVELO_WIDGET_PLUGIN_PATH;
}

// Another host already shows the widgets: hand it the requests.
bool forwardToRunningHost(dbus::Bus& bus, const Arguments& a) {
    try {
        auto proxy = bus.proxy(WidgetHost::busName, WidgetHost::busPath);
        // An error reply throws and ends the loop: with kinds A and B, a refused A means B is not
        // sent.
        for (const auto& kind : a.add) proxy->callMethod("AddWidget").onInterface(WidgetHost::busInterface).withArguments(kind);
        // A start without any --add asks for the gallery, so launching the program again still
        // shows something.
        if (a.gallery || a.add.empty()) proxy->callMethod("ShowGallery").onInterface(WidgetHost::busInterface);
        return true;
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "tavelo-widget-host: the running host did not answer: %s\n", e.getMessage().c_str());
        return false;
    }
}

}  // namespace

int widgetHostMain(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // SIGINT and SIGTERM become a quit on the main queue, taken by one waiting
    // thread; blocked before any other thread starts.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    // Later threads inherit this mask, so the signals stay pending for sigwait instead of ending
    // the process.
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    // The plug-in first: a missing or mismatched one ends the program with one line.
    std::string error;
    auto extension = widgets::WidgetExtension::load(pluginPath(*arguments), &error);
    if (!extension) {
        std::fprintf(stderr, "tavelo-widget-host: %s\n", error.c_str());
        return 1;
    }
    auto queue = rt::sharedMainQueue();

    std::string busError;
    auto bus = dbus::Bus::session(&busError);
    if (bus && !bus->requestName(WidgetHost::busName)) return forwardToRunningHost(*bus, *arguments) ? 0 : 1;

    std::unique_ptr<QApplication> app;
    // An application object that already exists is used as it is, and app stays null.
    if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The gallery carries the program's icon, as every window of the program does.
    QGuiApplication::setWindowIcon(ui::applicationIcon());
    ui::QtMainQueueDriver driver(queue);
    // The thread is detached and may outlive this function, so it holds its own copies of the
    // queue and the signal set.
    std::thread([queue, quitSignals] {
        int received = 0;
        sigwait(&quitSignals, &received);
        queue->post([] { QCoreApplication::quit(); });
    }).detach();
    ui::SymbolMap::loadFont();
    // The desktop's light or dark preference, before any view is made (a menu
    // keeps the palette it was made under) and followed live.
    bool darkened = false;
    // Holds darkened by reference, so darkened must outlive the portal; being declared earlier, it
    // is destroyed later.
    const auto applyScheme = [&darkened](system::AppearancePortal::Scheme scheme) {
        const bool preferDark = scheme == system::AppearancePortal::Scheme::preferDark;
        ui::followDarkPreference(preferDark, darkened);
    };
    auto portal = bus ? system::AppearancePortal::start(applyScheme) : nullptr;
    if (portal) applyScheme(portal->scheme());

    // The login entry starts this very program, wherever it is installed.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    WidgetPlacements placements(WidgetPlacements::defaultFile(), WidgetPlacements::defaultAutostartEntry(),
                                ec ? std::string("tavelo-widget-host") : self.string());
    placements.load();
    WidgetHost::Options options;
    options.extension = std::move(extension);
    options.container = foundation::appdirs::sharedContainerDirectory();
    options.appId = TAVELO_APP_ID;
    // The host keeps this plain pointer, so placements has to stay alive until the host is reset.
    options.placements = &placements;
    options.useSessionBus = bus != nullptr;
    auto host = WidgetHost::create(std::move(options), &error);
    if (!host) {
        std::fprintf(stderr, "tavelo-widget-host: %s\n", error.c_str());
        if (bus) bus->releaseName(WidgetHost::busName);
        return 1;
    }
    std::unique_ptr<sdbus::IObject> object;
    if (bus) {
        object = bus->addObject(WidgetHost::busPath);
        // The handlers hold a plain host pointer, which is valid because object is reset before
        // host. A refused kind goes back to the caller as a D-Bus error carrying the reason.
        object->registerMethod("AddWidget").onInterface(WidgetHost::busInterface).implementedAs(
            [h = host.get()](const std::string& kind) {
                std::string why;
                if (!h->addWidget(kind, &why)) throw sdbus::Error("app.tavelo.Tavelo.Error.UnknownWidget", why);
            });
        object->registerMethod("ShowGallery").onInterface(WidgetHost::busInterface).implementedAs(
            [h = host.get()] { h->showGallery(); });
        object->finishRegistration();
    }
    // Comes before the --add loop: start() shows every stored placement, and addWidget() stores
    // and shows its own, so the other order would show new widgets twice.
    host->start();
    for (const auto& kind : arguments->add) {
        // The first failure ends the program, but the widgets added before it are already saved
        // and appear at the next start.
        if (!host->addWidget(kind, &error)) {
            std::fprintf(stderr, "tavelo-widget-host: %s\n", error.c_str());
            return 2;
        }
    }
    // Checked after the additions, so a first start with a valid --add shows just that widget, and
    // one with no placements opens the gallery.
    if (arguments->gallery || placements.all().empty()) host->showGallery();

    const int status = QApplication::exec();
    // Remote methods go first, since they call into the host, then the host with its windows. The
    // name is given up last, so another instance cannot claim it while these widgets are still up.
    object.reset();
    host.reset();
    if (bus) bus->releaseName(WidgetHost::busName);
    return status;
}

}  // namespace tavelo
