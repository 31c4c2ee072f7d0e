#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace tavelo::dbus {
class Bus;
}  // namespace tavelo::dbus

namespace tavelo::system {

// One running instance per user session: the first process owns the
// application's name on the session bus and answers org.freedesktop.Application;
// a later one hands its URLs to the first over that interface and exits. The
// owner answers on the process's shared session-bus connection (main queue).
class ApplicationBus {
public:
    enum class Role {
        primary,      // this process owns the name; requests arrive through the handlers
        forwarded,    // another instance took the URLs (or the activation)
        unavailable,  // no session bus: run alone
        // Another instance owns the name but did not take the request: the caller
        // exits with the error rather than run a second program on the same data.
        ownerUnreachable,
    };

    struct Handlers {
        // Called on the main queue.
        std::function<void(std::vector<std::string> uris)> open;
        std::function<void()> activate;
        // ActivateAction with the action's name; activate when none is set.
        std::function<void(std::string action)> activateAction;
    };

    // Owns appId (e.g. "app.tavelo.Tavelo") or forwards uris to its owner. Main thread.
    static std::unique_ptr<ApplicationBus> start(const std::string& appId, const std::vector<std::string>& uris,
                                                 Handlers handlers, Role& role, std::string* error = nullptr);
    // Hands uris (none: an activation) to appId's owner and waits for its answer,
    // over a connection of its own: the caller is a second instance about to
    // exit. Any thread. False, with `error` (and the D-Bus error's name in
    // `errorName`), when no owner answered.
    static bool forward(const std::string& appId, const std::vector<std::string>& uris, std::string* error = nullptr,
                        std::string* errorName = nullptr);
    ~ApplicationBus();

    // The connection, for the application's other objects on the bus.
    sdbus::IConnection& connection();
    const std::shared_ptr<dbus::Bus>& bus() const { return bus_; }
    // Emits a signal without arguments from the application's object.
    void emitSignal(const std::string& interface, const std::string& name);
    // "/app/tavelo/Tavelo" for "app.tavelo.Tavelo".
    static std::string objectPath(const std::string& appId);

private:
    ApplicationBus() = default;
    std::shared_ptr<dbus::Bus> bus_;
    std::string appId_;
    std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace tavelo::system
