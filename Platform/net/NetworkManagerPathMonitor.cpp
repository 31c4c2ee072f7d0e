/*
 * Builds the network path from properties that NetworkManager publishes on the system bus.
 * connect() reads them all once, then subscribes to changes; both routes go through apply(), which
 * stores the values and sends the resulting path to the reporter. The stored values are shared
 * with readers of currentPath() and guarded by a mutex. start() and cancel() touch only the
 * reporter, while the subscription lasts as long as the monitor.
 */
#include "Platform/net/NetworkManagerPathMonitor.h"

#include "Platform/dbus/Bus.h"
#include "Platform/net/PathReporter.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>
#include <vector>

namespace tavelo::net {

namespace {
constexpr const char* service = "org.freedesktop.NetworkManager";
constexpr const char* objectPath = "/org/freedesktop/NetworkManager";
constexpr const char* managerInterface = "org.freedesktop.NetworkManager";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
}  // namespace

struct NetworkManagerPathMonitor::Impl {
    std::shared_ptr<dbus::Bus> bus;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::shared_ptr<PathReporter> reporter = std::make_shared<PathReporter>();
    std::mutex mutex;  // guards the four values below (main queue and readers of currentPath)
    std::uint32_t state = 0;
    std::uint32_t metered = 0;
    std::string primaryType;
    std::string primaryConnection;

    NetworkPath path() {
        std::lock_guard lock(mutex);
        return pathFrom(state, metered, primaryType, primaryConnection);
    }
    // Merges a set of properties into the stored values; names that are absent keep their last
    // value. After state 70, a change holding only Metered = 1 gives a path that is still
    // satisfied and now expensive.
    void apply(const std::map<std::string, sdbus::Variant>& changed) {
        {
            // The lock ends with this block because path() takes the same non-recursive mutex.
            std::lock_guard lock(mutex);
            for (const auto& [name, value] : changed) {
                // The try sits inside the loop so that one bad value does not discard the
                // remaining properties.
                try {
                    if (name == "State") state = value.get<std::uint32_t>();
                    if (name == "Metered") metered = value.get<std::uint32_t>();
                    if (name == "PrimaryConnectionType") primaryType = value.get<std::string>();
                    if (name == "PrimaryConnection") primaryConnection = value.get<sdbus::ObjectPath>();
                } catch (const sdbus::Error&) {
                    // A value of an unexpected type keeps the last one.
                }
            }
        }
        reporter->update(path());
    }
};

// Pure mapping from raw values to a path. For example, state 70, metered 3 and type "gsm" give
// satisfied, expensive and cellular, while state 30 gives unsatisfied.
NetworkPath NetworkManagerPathMonitor::pathFrom(std::uint32_t state, std::uint32_t metered,
                                                const std::string& primaryType,
                                                const std::string& primaryConnection) {
    NetworkPath path;
    // NMState: 0 unknown, 10 asleep, 20 disconnected, 30 disconnecting, 40 connecting,
    // 50 local, 60 site, 70 global. An unknown state is not held against the user.
    if (state == 0 || state >= 50) {
        path.status = PathStatus::satisfied;
    } else if (state == 40) {
        path.status = PathStatus::requiresConnection;
    } else {
        path.status = PathStatus::unsatisfied;
    }
    // NMMetered: 1 yes, 3 guessed yes.
    path.isExpensive = metered == 1 || metered == 3;
    path.usesCellular = primaryType == "gsm" || primaryType == "cdma";
    // The active connection's object path: a new one on every hand-over ("/" for none).
    path.route = primaryConnection == "/" ? std::string() : primaryConnection;
    return path;
}

// Returns null when there is no bus, a D-Bus call fails or the reply lacks State, so the caller
// can tell that this source is unusable.
std::shared_ptr<NetworkManagerPathMonitor> NetworkManagerPathMonitor::connect() {
    try {
        auto impl = std::make_shared<Impl>();
        impl->bus = dbus::Bus::system();
        if (!impl->bus) return nullptr;
        impl->proxy = impl->bus->proxy(service, objectPath);
        std::map<std::string, sdbus::Variant> initial;
        impl->proxy->callMethod("GetAll").onInterface(propertiesInterface).withArguments(
            std::string(managerInterface)).storeResultsTo(initial);
        if (initial.find("State") == initial.end()) return nullptr;
        impl->apply(initial);
        // A raw pointer, because Impl owns the proxy and the proxy holds the callback: a shared
        // pointer would form a cycle that is never freed.
        Impl* raw = impl.get();
        impl->proxy->uponSignal("PropertiesChanged")
            .onInterface(propertiesInterface)
            .call([raw](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                        const std::vector<std::string>&) {
                // The signal names the interface whose properties changed, and others on the same
                // object are ignored.
                if (interface == managerInterface) raw->apply(changed);
            });
        impl->proxy->finishRegistration();
        impl->bus->wake();
        return std::shared_ptr<NetworkManagerPathMonitor>(new NetworkManagerPathMonitor(std::move(impl)));
    } catch (const sdbus::Error&) {
        return nullptr;
    }
}

NetworkManagerPathMonitor::NetworkManagerPathMonitor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetworkManagerPathMonitor::~NetworkManagerPathMonitor() {
    impl_->reporter->cancel();
    // Members are destroyed in reverse order, so the reporter, mutex and values would go before
    // the proxy. Dropping the proxy first ends the callback that uses them.
    impl_->proxy.reset();
}

void NetworkManagerPathMonitor::start(Handler handler) {
    impl_->reporter->start(std::move(handler));
    // Reports from the stored values, without another bus call.
    impl_->reporter->reportNow(impl_->path());
}

void NetworkManagerPathMonitor::cancel() { impl_->reporter->cancel(); }

// Computed from the stored values, which signals keep updating even after cancel().
NetworkPath NetworkManagerPathMonitor::currentPath() const { return impl_->path(); }

}  // namespace tavelo::net
