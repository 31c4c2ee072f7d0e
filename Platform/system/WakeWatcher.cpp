/*
 * Turns logind's sleep signal into a callback on the main queue. The factory opens the shared bus,
 * subscribes through a proxy and hands back the watcher, whose lifetime bounds the subscription.
 */
#include "Platform/system/WakeWatcher.h"

#include "Platform/dbus/Bus.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

namespace tavelo::system {

WakeWatcher::~WakeWatcher() {
    // The proxy goes first because it works over the connection that the bus holds.
    proxy_.reset();
    bus_.reset();
}

std::unique_ptr<WakeWatcher> WakeWatcher::start(std::function<void()> onWake, std::string* error) {
    std::unique_ptr<WakeWatcher> watcher(new WakeWatcher);
    watcher->bus_ = dbus::Bus::system(error);
    if (!watcher->bus_) return nullptr;
    try {
        watcher->proxy_ = watcher->bus_->proxy("org.freedesktop.login1", "/org/freedesktop/login1");
        // Shared ownership lets a callback already posted run even after the watcher is gone.
        auto handler = std::make_shared<std::function<void()>>(std::move(onWake));
        watcher->proxy_->uponSignal("PrepareForSleep")
            .onInterface("org.freedesktop.login1.Manager")
            .call([handler](bool sleeping) {
                // Already on the main queue; a later turn keeps the handler out of dispatch.
                if (sleeping) return;
                rt::post([handler] { (*handler)(); });
            });
        watcher->proxy_->finishRegistration();
        watcher->bus_->wake();
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
        return nullptr;
    }
    return watcher;
}

}  // namespace tavelo::system
