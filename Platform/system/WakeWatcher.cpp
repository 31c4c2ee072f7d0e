#include "Platform/system/WakeWatcher.h"

#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

namespace tavelo::system {

WakeWatcher::~WakeWatcher() {
    if (connection_) connection_->leaveEventLoop();
    proxy_.reset();
    connection_.reset();
}

std::unique_ptr<WakeWatcher> WakeWatcher::start(std::function<void()> onWake, std::string* error) {
    std::unique_ptr<WakeWatcher> watcher(new WakeWatcher);
    try {
        watcher->connection_ = sdbus::createSystemBusConnection();
        watcher->proxy_ = sdbus::createProxy(*watcher->connection_, "org.freedesktop.login1", "/org/freedesktop/login1");
        auto handler = std::make_shared<std::function<void()>>(std::move(onWake));
        watcher->proxy_->uponSignal("PrepareForSleep")
            .onInterface("org.freedesktop.login1.Manager")
            .call([handler](bool sleeping) {
                if (sleeping) return;
                rt::post([handler] { (*handler)(); });
            });
        watcher->proxy_->finishRegistration();
        watcher->connection_->enterEventLoopAsync();
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
        return nullptr;
    }
    return watcher;
}

}  // namespace tavelo::system
