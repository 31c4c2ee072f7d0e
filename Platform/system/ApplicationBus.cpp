#include "Platform/system/ApplicationBus.h"

#include "Platform/dbus/Bus.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>

namespace tavelo::system {

namespace {
constexpr const char* kApplicationInterface = "org.freedesktop.Application";
using PlatformData = std::map<std::string, sdbus::Variant>;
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

bool ApplicationBus::forward(const std::string& appId, const std::vector<std::string>& uris, std::string* error) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, appId, objectPath(appId));
        if (uris.empty()) {
            proxy->callMethod("Activate").onInterface(kApplicationInterface).withArguments(PlatformData{});
        } else {
            proxy->callMethod("Open").onInterface(kApplicationInterface).withArguments(uris, PlatformData{});
        }
        return true;
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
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
    if (!bus->requestName(appId)) {
        // Someone owns the name: hand the request over and let the caller exit.
        if (forward(appId, uris, error)) role = Role::forwarded;
        return nullptr;
    }

    std::unique_ptr<ApplicationBus> owner(new ApplicationBus);
    // Method calls are dispatched on the main queue; the handlers run on a later
    // turn so that the caller's answer goes out first.
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    auto object = bus->addObject(objectPath(appId));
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
    owner->object_ = std::move(object);
    owner->bus_ = std::move(bus);
    owner->appId_ = appId;
    role = Role::primary;
    return owner;
}

}  // namespace tavelo::system
