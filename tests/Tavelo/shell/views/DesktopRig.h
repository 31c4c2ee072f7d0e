#pragma once
// A desktop for tray tests: an X server of its own (Xvfb) and a stand-in
// org.kde.StatusNotifierWatcher on the session bus.

#include "tests/support/ChildProcess.h"

#include <sdbus-c++/sdbus-c++.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavelo::test {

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
