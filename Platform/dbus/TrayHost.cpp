#include "Platform/dbus/TrayHost.h"

#include "Platform/dbus/Bus.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <string>

namespace tavelo::dbus {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

const log::Logger& trayLogger() {
    static const log::Logger& l = *new log::Logger("Tray");
    return l;
}

bool noWatcher(const sdbus::Error& error) {
    return error.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           error.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

}  // namespace

std::unique_ptr<TrayHost> TrayHost::await(std::shared_ptr<Bus> bus, std::function<bool()> xembedTray,
                                          std::function<void(Outcome)> ready) {
    std::unique_ptr<TrayHost> host(new TrayHost);
    host->bus_ = std::move(bus);
    host->xembedTray_ = std::move(xembedTray);
    host->ready_ = std::move(ready);
    TrayHost* self = host.get();
    std::weak_ptr<bool> alive = host->alive_;
    try {
        host->watcher_ = host->bus_->proxy(kWatcher, kWatcherPath);
        host->watcher_->finishRegistration();
        host->nameChanges_ = host->bus_->matchSignal(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            [self, alive](sdbus::Message& message) {
                std::string name, oldOwner, newOwner;
                message >> name >> oldOwner >> newOwner;
                if (!alive.expired() && name == kWatcher && !newOwner.empty()) self->ask();
            });
        host->hostRegistered_ =
            host->bus_->matchSignal("", kWatcherPath, kWatcher, "StatusNotifierHostRegistered", [self, alive](sdbus::Message&) {
                if (!alive.expired()) self->ask();
            });
    } catch (const sdbus::Error& e) {
        trayLogger().error("Cannot watch for the tray: " + e.getMessage());
    }
    host->bound_ = rt::postAfter(kWaitBound, [self, alive] {
        if (!alive.expired()) self->finish(Outcome::timedOut);
    });
    host->ask();
    return host;
}

TrayHost::~TrayHost() {
    reask_.cancel();
    bound_.cancel();
}

void TrayHost::ask() {
    if (done_ || !watcher_) return;
    if (asking_) {
        askAgain_ = true;
        return;
    }
    asking_ = true;
    reask_.cancel();
    std::weak_ptr<bool> alive = alive_;
    try {
        watcher_->callMethodAsync("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withTimeout(kAskBound)
            .withArguments(std::string(kWatcher), std::string("IsStatusNotifierHostRegistered"))
            .uponReplyInvoke([this, alive](const sdbus::Error* error, sdbus::Variant value) {
                if (!alive.expired()) heard(error, value);
            });
        bus_->wake();
    } catch (const sdbus::Error& e) {
        heard(&e, sdbus::Variant());
    }
}

void TrayHost::heard(const sdbus::Error* error, const sdbus::Variant& value) {
    asking_ = false;
    ++answers_;
    if (done_) return;
    if (!error && value.containsValueOfType<bool>() && value.get<bool>()) return finish(Outcome::host);
    // No watcher at all: on a desktop whose only tray is an XEmbed one none
    // comes, but at login a panel may take the XEmbed selection a moment before
    // its watcher's name. Such a tray counts once a second ask still finds it
    // alone. Without either tray, waiting is all there is to do (the program
    // may have started before the desktop's panel).
    const bool xembedOnly = error && noWatcher(*error) && xembedTray_ && xembedTray_();
    xembedOnlyAnswers_ = xembedOnly ? xembedOnlyAnswers_ + 1 : 0;
    if (xembedOnlyAnswers_ >= 2) return finish(Outcome::xembedOnly);
    if (askAgain_) {
        askAgain_ = false;
        return ask();
    }
    // A watcher without a host, or one that did not answer in time: its host
    // may not have registered yet, or the watcher stalls for now.
    std::weak_ptr<bool> alive = alive_;
    reask_ = rt::postAfter(kReask, [this, alive] {
        if (!alive.expired()) ask();
    });
}

void TrayHost::finish(Outcome outcome) {
    if (done_) return;
    done_ = true;
    reask_.cancel();
    bound_.cancel();
    trayLogger().info(outcome == Outcome::host         ? "A StatusNotifier tray host is there"
                  : outcome == Outcome::xembedOnly ? "Only an XEmbed tray is there"
                                                   : "No StatusNotifier tray host came within the wait");
    // A later turn: the receiver may drop this object, which may be inside a
    // reply or signal handler of its own proxy just now.
    std::weak_ptr<bool> alive = alive_;
    rt::post([this, alive, outcome] {
        if (alive.expired() || !ready_) return;
        auto ready = std::move(ready_);  // the call may end this object
        ready(outcome);
    });
}

}  // namespace tavelo::dbus
