#pragma once
// The desktop's widget host: shows every placed widget in a frameless
// translucent window, reloads their timelines (the application's reload
// signal, changes in the shared container, each timeline's own date), and
// sends their clicks to the application over the session bus.

#include "TaveloWidgetHost/WidgetPlacements.h"
#include "TaveloWidgetHost/WidgetRenderer.h"

#include "Platform/foundation/DirectoryWatcher.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/Cancellable.h"
#include "Platform/widgets/WidgetExtensionLoader.h"

#include <QQmlEngine>
#include <QPointer>
#include <QQuickWindow>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace tavelo {

namespace dbus {
class Bus;
}

class DesktopUnderWidgets;

class WidgetHost : public QObject {
public:
    static constexpr const char* busName = "app.tavelo.Tavelo.WidgetHost";
    static constexpr const char* busPath = "/app/tavelo/Tavelo/WidgetHost";
    static constexpr const char* busInterface = "app.tavelo.Tavelo.WidgetHost";

    struct Options {
        std::unique_ptr<widgets::WidgetExtension> extension;  // loaded before the application starts
        std::filesystem::path container;  // the shared container the application writes
        std::string appId;                // the application's bus name
        WidgetPlacements* placements = nullptr;
        bool useSessionBus = true;
    };

    // A screen, whole and without the desktop's panels.
    struct ScreenArea {
        QRect geometry;
        QRect available;
    };
    // Where a widget at `rect` lies whole inside the work area of the screen it
    // is on: the one it covers most, else the nearest. A widget off every
    // screen could no longer be grabbed.
    static QPoint keptOnScreen(const QRect& rect, const std::vector<ScreenArea>& screens);
    // The work area of the screen `rect` covers most, else of the nearest; empty with no screen.
    static QRect workAreaOf(const QRect& rect, const std::vector<ScreenArea>& screens);
    static std::vector<ScreenArea> screenAreas();
    // The gallery's frame in a work area: the size it asks for where there is
    // room, smaller where not (its frame inside the area too), centred.
    static QRect galleryFrameIn(const QRect& area, QSize wanted, const QMargins& frame);

    // The scene-graph renderer the host draws with (software unless
    // QT_QUICK_BACKEND says otherwise); create() applies it, before any window.
    static void chooseRenderer();
    // Nothing, with one line in `error`, when the host's own views fail to load.
    static std::unique_ptr<WidgetHost> create(Options options, std::string* error);
    ~WidgetHost() override;

    // Shows the placed widgets and starts listening for reloads.
    void start();
    // Places a widget of that kind; false for an unknown kind.
    bool addWidget(const std::string& kind, std::string* error = nullptr);
    void removeWidget(const std::string& placementID);
    void chooseStation(const std::string& placementID, const std::optional<std::string>& choiceID);
    void showGallery();
    void reloadAllTimelines();
    void reloadTimeline(const std::string& placementID);

    // Clicks: a button's intent value, or the widget's link.
    void perform(const QString& intentValue);
    void openWidgetURL(const std::string& url);

    // For tests and the gallery.
    QQuickWindow* window(const std::string& placementID) const;
    QQuickWindow* galleryWindow() const { return gallery_.get(); }
    std::vector<std::string> placementIDs() const;
    std::uint64_t reloadCount() const { return reloads_; }  // timelines asked for
    std::uint64_t renderCount() const { return renders_; }  // reloads that changed what is drawn
    std::uint64_t reloadSignalCount() const { return reloadSignals_; }
    const widgets::WidgetBundle& bundle() const { return options_.extension->bundle(); }

private:
    struct Hosted;
    WidgetHost() = default;
    void show(const WidgetPlacement& placement);
    void reload(Hosted& hosted);
    void watchContainer();
    void connectBus();
    void showMenu(const std::string& placementID, QPoint at);
    void savePosition(const std::string& placementID);
    void keepOnScreen(const std::string& placementID);
    // Without a compositor: the window cut to its widget's shape while the
    // desktop under its corners is read, then whole again with that desktop
    // drawn in its corners, so the rounded edge blends into the desktop.
    void blendCorners(const std::string& placementID);
    void readCorners(const std::string& placementID);
    // The gallery whole inside the work area, its frame included: smaller than
    // it asks for on a small screen (its content then scrolls). Placed: centred
    // in the work area under the pointer; else it stays where it is if inside.
    void fitGallery(bool place);
    // The gallery's size with its widgets laid out to at most `width`.
    QSize galleryWantedFor(int width) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    Options options_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<WidgetRenderer> renderer_;
    std::unique_ptr<QQmlComponent> frameComponent_;
    DesktopUnderWidgets* desktopUnder_ = nullptr;  // owned by the engine
    std::map<std::string, std::unique_ptr<Hosted>> hosted_;
    std::unique_ptr<QQuickWindow> gallery_;
    std::vector<RenderedEntry> galleryEntries_;
    QPointer<QQuickItem> galleryView_;
    QSize galleryWanted_;
    QMargins galleryFrame_;  // the frame it was last fitted with
    bool galleryPlacing_ = false;  // shown, not yet placed with its frame known
    std::unique_ptr<foundation::DirectoryWatcher> containerWatcher_;
    std::unique_ptr<foundation::DirectoryWatcher> logosWatcher_;
    std::unique_ptr<foundation::DirectoryWatcher> parentWatcher_;
    std::shared_ptr<dbus::Bus> bus_;
    std::unique_ptr<sdbus::IProxy> appProxy_;
    std::unique_ptr<sdbus::IObject> hostObject_;
    std::vector<sdbus::Slot> signalSlots_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t reloads_ = 0;
    std::uint64_t renders_ = 0;
    std::uint64_t reloadSignals_ = 0;
    log::Logger logger_{"WidgetHost"};
};

}  // namespace tavelo
