#pragma once
// The desktop portal (xdg-desktop-portal): one service and one object on the
// session bus carry every portal interface (FileChooser, Settings, ...).

#include "Platform/dbus/Bus.h"

#include <memory>

namespace tavelo::dbus::portal {

inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

// A proxy to the portal's object on `bus`; throws sdbus::Error as Bus::proxy does.
inline std::unique_ptr<sdbus::IProxy> proxy(Bus& bus) { return bus.proxy(service, objectPath); }

}  // namespace tavelo::dbus::portal
