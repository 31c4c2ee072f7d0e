#include "Platform/system/ApplicationBus.h"

#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>

namespace tavelo::system {

namespace {
constexpr const char* kInterface = "org.freedesktop.Application";
using PlatformData = std::map<std::string, sdbus::Variant>;
}  // namespace

std::string ApplicationBus::objectPath(const std::string& appId) {
    std::string path = "/" + appId;
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

ApplicationBus::~ApplicationBus() {
    if (connection_) connection_->leaveEventLoop();
    object_.reset();
    connection_.reset();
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
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
        return nullptr;
    }

    try {
        connection->requestName(appId);
    } catch (const sdbus::Error&) {
        // Someone owns the name: hand the request over and let the caller exit.
        try {
            auto proxy = sdbus::createProxy(*connection, appId, objectPath(appId));
            if (uris.empty()) {
                proxy->callMethod("Activate").onInterface(kInterface).withArguments(PlatformData{});
            } else {
                proxy->callMethod("Open").onInterface(kInterface).withArguments(uris, PlatformData{});
            }
            role = Role::forwarded;
        } catch (const sdbus::Error& e) {
            if (error) *error = e.getMessage();
        }
        return nullptr;
    }

    std::unique_ptr<ApplicationBus> bus(new ApplicationBus);
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    auto object = sdbus::createObject(*connection, objectPath(appId));
    object->registerMethod("Activate").onInterface(kInterface).implementedAs([shared](const PlatformData&) {
        rt::post([shared] {
            if (shared->activate) shared->activate();
        });
    });
    object->registerMethod("Open").onInterface(kInterface).implementedAs(
        [shared](const std::vector<std::string>& received, const PlatformData&) {
            rt::post([shared, received] {
                if (shared->open) shared->open(received);
            });
        });
    object->registerMethod("ActivateAction").onInterface(kInterface).implementedAs(
        [shared](const std::string& action, const std::vector<sdbus::Variant>&, const PlatformData&) {
            rt::post([shared, action] {
                if (shared->activateAction) shared->activateAction(action);
                else if (shared->activate) shared->activate();
            });
        });
    object->finishRegistration();
    connection->enterEventLoopAsync();
    bus->object_ = std::move(object);
    bus->connection_ = std::move(connection);
    role = Role::primary;
    return bus;
}

}  // namespace tavelo::system
