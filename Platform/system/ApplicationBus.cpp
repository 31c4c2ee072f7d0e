#include "Platform/system/ApplicationBus.h"

#include "Platform/dbus/Bus.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <map>
#include <thread>

namespace tavelo::system {

namespace {
constexpr const char* kApplicationInterface = "org.freedesktop.Application";
using PlatformData = std::map<std::string, sdbus::Variant>;
// The owner answers from its main queue, which a busy start or a slow machine can
// hold for a while: a link handed over is the user's, so wait for it well past
// D-Bus's 25 s default rather than drop it.
constexpr auto kForwardTimeout = std::chrono::seconds(120);
// How long a second instance keeps trying while the name changes hands (an owner
// that is quitting, or one that has the name and not yet its object).
constexpr auto kHandOverWindow = std::chrono::seconds(10);

bool ownerGone(const std::string& name) {
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}
bool ownerNotReady(const std::string& name) {
    return name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           name == "org.freedesktop.DBus.Error.UnknownInterface";
}
}  // namespace

sdbus::IConnection& ApplicationBus::connection() { return bus_->connection(); }

std::string ApplicationBus::objectPath(const std::string& appId) {
    std::string path = "/" + appId;
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

ApplicationBus::~ApplicationBus() {
    object_.reset();
    // The connection is shared and stays: give the name back.
    if (bus_) bus_->releaseName(appId_);
}

bool ApplicationBus::forward(const std::string& appId, const std::vector<std::string>& uris, std::string* error,
                             std::string* errorName) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, appId, objectPath(appId));
        if (uris.empty()) {
            proxy->callMethod("Activate")
                .onInterface(kApplicationInterface)
                .withTimeout(kForwardTimeout)
                .withArguments(PlatformData{});
        } else {
            proxy->callMethod("Open")
                .onInterface(kApplicationInterface)
                .withTimeout(kForwardTimeout)
                .withArguments(uris, PlatformData{});
        }
        return true;
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getName() + ": " + e.getMessage();
        if (errorName) *errorName = e.getName();
        return false;
    }
}

void ApplicationBus::emitSignal(const std::string& interface, const std::string& name) {
    if (!object_) return;
    try {
        object_->emitSignal(name).onInterface(interface);
    } catch (const sdbus::Error&) {
        // The bus went away: nobody is listening.
    }
}

std::unique_ptr<ApplicationBus> ApplicationBus::start(const std::string& appId, const std::vector<std::string>& uris,
                                                      Handlers handlers, Role& role, std::string* error) {
    role = Role::unavailable;
    auto bus = dbus::Bus::session(error);
    if (!bus) return nullptr;

    // The object answers before the name is taken, so that a second instance never
    // finds the name owned and nobody to hand its links to.
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    auto object = bus->addObject(objectPath(appId));
    // Method calls are dispatched on the main queue; the handlers run on a later
    // turn so that the caller's answer goes out first.
    object->registerMethod("Activate").onInterface(kApplicationInterface).implementedAs([shared](const PlatformData&) {
        rt::post([shared] {
            if (shared->activate) shared->activate();
        });
    });
    object->registerMethod("Open").onInterface(kApplicationInterface).implementedAs(
        [shared](const std::vector<std::string>& received, const PlatformData&) {
            rt::post([shared, received] {
                if (shared->open) shared->open(received);
            });
        });
    object->registerMethod("ActivateAction").onInterface(kApplicationInterface).implementedAs(
        [shared](const std::string& action, const std::vector<sdbus::Variant>&, const PlatformData&) {
            rt::post([shared, action] {
                if (shared->activateAction) shared->activateAction(action);
                else if (shared->activate) shared->activate();
            });
        });
    object->finishRegistration();

    const auto until = std::chrono::steady_clock::now() + kHandOverWindow;
    for (;;) {
        if (bus->requestName(appId)) break;
        // Someone owns the name: hand the request over and let the caller exit.
        std::string name;
        if (forward(appId, uris, error, &name)) {
            role = Role::forwarded;
            return nullptr;
        }
        // An owner that is going (try for the name again) or not yet answering is
        // waited for; one that took the call and gave no answer is not asked twice.
        if ((!ownerGone(name) && !ownerNotReady(name)) || std::chrono::steady_clock::now() >= until) {
            role = Role::ownerUnreachable;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::unique_ptr<ApplicationBus> owner(new ApplicationBus);
    owner->object_ = std::move(object);
    owner->bus_ = std::move(bus);
    owner->appId_ = appId;
    role = Role::primary;
    return owner;
}

}  // namespace tavelo::system
