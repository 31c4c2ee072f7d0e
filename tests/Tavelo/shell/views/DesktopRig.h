#pragma once
// Desktops for tray tests: an X server of its own (Xvfb) with a stand-in
// org.kde.StatusNotifierWatcher on the session bus, or the real desktop of
// scripts/desktop (xfwm4, xfce4-panel's tray, the colour-scheme portal).

#include "Contrast.h"
#include "tests/support/RealDesktop.h"
#include "tests/support/ChildProcess.h"

#include <sdbus-c++/sdbus-c++.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavelo::test {

// What a desktop whose XDG_RUNTIME_DIR was `runtime` left behind: its processes
// (each part and what it started carries that folder in its environment), mounts
// in its folder (the document portal's) and the folder itself.
inline std::vector<std::string> desktopLeftovers(const std::string& runtime) {
    std::vector<std::string> left;
    if (runtime.empty()) return {"no desktop"};
    const std::string root = std::filesystem::path(runtime).parent_path().string();
    const std::string marker = "XDG_RUNTIME_DIR=" + runtime;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        bool ours = false;
        for (std::string variable; std::getline(environ, variable, '\0');) ours = ours || variable == marker;
        if (!ours) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        left.push_back("process " + pid + " " + name);
    }
    std::ifstream mounts("/proc/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" " + root + "/") != std::string::npos) left.push_back("mount " + line);
    if (std::filesystem::exists(root, ec)) left.push_back("folder " + root);
    return left;
}

// A property of the program's MPRIS player ("PlaybackStatus", "Metadata") as
// gdbus prints it; empty while the program has none on the desktop's bus.
inline std::string mprisProperty(const RealDesktop& desktop, const std::string& property) {
    return desktop.run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tavelo", "--object-path",
                        "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.mpris.MediaPlayer2.Player", property});
}

// The top-level window titled `title` that carries a class (Qt's helper windows
// carry none), or the class `program` when given: its id, empty while there is none.
inline std::string windowTitled(const RealDesktop& desktop, const std::string& title, const std::string& program = {}) {
    const std::string tree = desktop.run({"xwininfo", "-root", "-tree"});
    const auto at = tree.find("\"" + title + "\": (\"" + program);
    if (at == std::string::npos) return {};
    const auto start = tree.rfind("0x", at);
    return tree.substr(start, tree.find(' ', start) - start);
}

struct WindowGeometry {
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
    QRect rect() const { return QRect(x, y, width, height); }
};

inline WindowGeometry geometryOf(const RealDesktop& desktop, const std::string& id) {
    WindowGeometry g;
    if (id.empty()) return g;
    const std::string info = desktop.run({"xwininfo", "-id", id});
    g.viewable = info.find("IsViewable") != std::string::npos;
    const auto number = [&](const char* label) {
        std::smatch m;
        return std::regex_search(info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))")) ? std::stoi(m[1].str()) : 0;
    };
    g.x = number("Absolute upper-left X");
    g.y = number("Absolute upper-left Y");
    g.width = number("Width");
    g.height = number("Height");
    return g;
}

// The desktop's work area (the screen without the tray's panel), in screen pixels; invalid while unknown.
inline QRect workArea(const RealDesktop& desktop) {
    std::smatch m;
    const std::string text = desktop.run({"xprop", "-root", "_NET_WORKAREA"});
    if (!std::regex_search(text, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return {};
    return QRect(std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()), std::stoi(m[4].str()));
}

// Sets the work area as the window manager does when the tray's panel grows or moves.
inline void setWorkArea(const RealDesktop& desktop, const QRect& r) {
    desktop.run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                 std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
                     std::to_string(r.height())});
}

// A rectangle for a failure message: "WxH+X+Y".
inline std::string rectText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// What the screen shows in `r` now (this process on the desktop: RealDesktop::enter).
inline QImage screenImage(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// The program's icon on the tray along the screen's top edge: the pixels of
// the tray's right end that stand out from its most common colour, the tray's
// border lines left out. Their box on the screen (invalid while there is no
// tray or icon) and each one's contrast to the tray.
struct TrayIcon {
    QRect box;
    std::vector<double> contrasts;
};

inline TrayIcon trayIcon() {
    TrayIcon icon;
    QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen->availableGeometry().top() - screen->geometry().top();
    if (height < 5) return icon;
    const int left = screen->geometry().width() - 80;
    const QImage strip = screenImage(QRect(left, 0, 80, height));
    std::map<QRgb, int> counts;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x) ++counts[strip.pixel(x, y)];
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const double bg = luminance(background);
    for (int y = 2; y < strip.height() - 2; ++y)
        for (int x = 0; x < strip.width(); ++x) {
            const double c = contrast(luminance(strip.pixel(x, y)), bg);
            if (c < 1.1) continue;
            icon.contrasts.push_back(c);
            icon.box |= QRect(left + x, y, 1, 1);
        }
    return icon;
}

// A display of its own: Xvfb on the first free number from 90 (bounded tries).
class Xvfb {
public:
    Xvfb() {
        for (int n = 90 + (getpid() % 50); n < 200 && pid_ <= 0; ++n) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string display = ":" + std::to_string(n);
            pid_t pid = test::startChild({"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            if (pid <= 0) break;
            // Ready when its socket exists.
            for (int i = 0; i < 200 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) {
                if (test::childExited(pid)) break;
                usleep(10000);
            }
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                pid_ = pid;
                display_ = display;
            } else {
                test::endChild(pid);
            }
        }
    }
    ~Xvfb() { test::endChild(pid_); }
    bool started() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// org.kde.StatusNotifierWatcher that records the items registering with it.
class StandInWatcher {
public:
    StandInWatcher() {
        connection_ = sdbus::createSessionBusConnection("org.kde.StatusNotifierWatcher");
        object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
        const char* iface = "org.kde.StatusNotifierWatcher";
        object_->registerMethod("RegisterStatusNotifierItem").onInterface(iface).implementedAs(
            [this](const std::string& service) {
                std::lock_guard lock(mutex_);
                items_.push_back(service);
            });
        object_->registerMethod("RegisterStatusNotifierHost").onInterface(iface).implementedAs([](const std::string&) {});
        object_->registerProperty("IsStatusNotifierHostRegistered").onInterface(iface).withGetter([] { return true; });
        object_->registerProperty("ProtocolVersion").onInterface(iface).withGetter([] { return 0; });
        object_->registerProperty("RegisteredStatusNotifierItems").onInterface(iface).withGetter([this] {
            std::lock_guard lock(mutex_);
            return items_;
        });
        object_->registerSignal("StatusNotifierItemRegistered").onInterface(iface).withParameters<std::string>();
        object_->registerSignal("StatusNotifierHostRegistered").onInterface(iface);
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    std::vector<std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Clicks the item as a tray host would.
    void activate(const std::string& service) {
        auto proxy = sdbus::createProxy(*connection_, service, "/StatusNotifierItem");
        proxy->callMethod("Activate").onInterface("org.kde.StatusNotifierItem").withArguments(10, 10).dontExpectReply();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace tavelo::test
