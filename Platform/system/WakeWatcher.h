#pragma once

#include <functional>
#include <memory>
#include <string>

namespace sdbus {
class IProxy;
}  // namespace sdbus

namespace tavelo::dbus {
class Bus;
}  // namespace tavelo::dbus

namespace tavelo::system {

// Reports the end of each system sleep: logind's PrepareForSleep(false) on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS picks another bus, as in tests), heard on
// the process's shared system-bus connection.
class WakeWatcher {
public:
    // onWake runs on the main queue. Nothing (and error set) without a system bus.
    static std::unique_ptr<WakeWatcher> start(std::function<void()> onWake, std::string* error = nullptr);
    ~WakeWatcher();

private:
    WakeWatcher() = default;
    std::shared_ptr<dbus::Bus> bus_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

}  // namespace tavelo::system
