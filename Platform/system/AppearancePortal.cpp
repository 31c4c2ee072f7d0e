/*
 * Follows the desktop's colour scheme over D-Bus. start() connects, subscribes to changes, and
 * only then reads the current value, so a change between the two steps is not missed. Signals are
 * decoded as they arrive and posted to the main queue, where the stored scheme is updated and the
 * callback runs. A failed connection or subscription ends start(), while a failed read does not.
 */
#include "Platform/system/AppearancePortal.h"

#include "Platform/dbus/Bus.h"
#include "Platform/dbus/DesktopPortal.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>

namespace tavelo::system {

namespace {

constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The value as sent: a uint32, possibly wrapped in one more variant (Read).
AppearancePortal::Scheme decode(const sdbus::Variant& value) {
    try {
        if (value.containsValueOfType<std::uint32_t>()) return AppearancePortal::schemeFromValue(value.get<std::uint32_t>());
        // Unwraps one layer per call, so a variant holding a variant holding the uint32 1 gives
        // preferDark.
        if (value.containsValueOfType<sdbus::Variant>()) return decode(value.get<sdbus::Variant>());
    } catch (const sdbus::Error&) {
    }
    // Reached for a value of another type and for a failed extraction alike.
    return AppearancePortal::Scheme::noPreference;
}

}  // namespace

AppearancePortal::Scheme AppearancePortal::schemeFromValue(std::uint32_t value) {
    switch (value) {
        case 1: return Scheme::preferDark;
        case 2: return Scheme::preferLight;
        default: return Scheme::noPreference;
    }
}

std::unique_ptr<AppearancePortal> AppearancePortal::start(std::function<void(Scheme)> changed, std::string* error) {
    std::unique_ptr<AppearancePortal> portal(new AppearancePortal);
    portal->bus_ = dbus::Bus::session(error);
    if (!portal->bus_) return nullptr;
    try {
        portal->proxy_ = dbus::portal::proxy(*portal->bus_);
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
        return nullptr;
    }
    // The handler captures these shared pointers rather than the portal, so a task still queued
    // when the portal is destroyed has live memory to write to.
    auto scheme = portal->scheme_;
    auto report = std::make_shared<std::function<void(Scheme)>>(std::move(changed));
    try {
        portal->proxy_->uponSignal("SettingChanged")
            .onInterface(kSettingsInterface)
            .call([scheme, report](const std::string& ns, const std::string& key, const sdbus::Variant& value) {
                // The portal sends this signal for every setting, so other namespaces and keys are
                // dropped here.
                if (ns != kNamespace || key != kKey) return;
                const Scheme next = decode(value);
                // The scheme is stored in the same task that reports it, so scheme() already
                // returns the new value inside the callback.
                rt::post([scheme, report, next] {
                    *scheme = next;
                    if (*report) (*report)(next);
                });
            });
        portal->proxy_->finishRegistration();
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
        return nullptr;
    }
    try {
        sdbus::Variant value;
        // This call blocks for up to half a second. Its result goes to scheme() only; the callback
        // is not run for the initial value.
        portal->proxy_->callMethod("Read")
            .onInterface(kSettingsInterface)
            .withTimeout(std::chrono::milliseconds(500))
            .withArguments(std::string(kNamespace), std::string(kKey))
            .storeResultsTo(value);
        *scheme = decode(value);
    } catch (const sdbus::Error& e) {
        log::Logger("Appearance").info("No appearance portal: " + e.getMessage());
    }
    portal->bus_->wake();
    return portal;
}

AppearancePortal::~AppearancePortal() {
    // The proxy goes before the connection it listens on.
    proxy_.reset();
    bus_.reset();
}

}  // namespace tavelo::system
