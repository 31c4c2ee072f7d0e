#pragma once
// The desktop's light/dark preference from the settings portal
// (org.freedesktop.appearance color-scheme), read once and followed live.

#include <cstdint>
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

class AppearancePortal {
public:
    enum class Scheme { noPreference = 0, preferDark = 1, preferLight = 2 };

    // `changed` runs on the main queue with each new value. Nothing (and the
    // reason) when there is no session bus; without a portal the scheme stays
    // noPreference and nothing is reported.
    static std::unique_ptr<AppearancePortal> start(std::function<void(Scheme)> changed, std::string* error = nullptr);
    ~AppearancePortal();

    Scheme scheme() const { return *scheme_; }

    // A portal value to a scheme: unknown numbers and kinds count as no preference.
    static Scheme schemeFromValue(std::uint32_t value);

private:
    AppearancePortal() = default;
    std::shared_ptr<dbus::Bus> bus_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::shared_ptr<Scheme> scheme_ = std::make_shared<Scheme>(Scheme::noPreference);
};

}  // namespace tavelo::system
