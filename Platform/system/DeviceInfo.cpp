/*
 * Finds a name for the computer to show to people, trying the system bus first and the plain host
 * name second; any D-Bus error just leads to the fallback.
 */
#include "Platform/system/DeviceInfo.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <unistd.h>

namespace tavelo::system {

namespace {

std::optional<std::string> prettyHostname() {
    try {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.hostname1", "/org/freedesktop/hostname1");
        sdbus::Variant value;
        // hostnamed may be missing or slow to start: never hold the start-up long.
        proxy->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withTimeout(std::chrono::milliseconds(500))
            .withArguments("org.freedesktop.hostname1", "PrettyHostname")
            .storeResultsTo(value);
        if (!value.containsValueOfType<std::string>()) return std::nullopt;
        auto text = value.get<std::string>();
        // PrettyHostname is empty when nobody has set one, which counts as no answer.
        if (text.empty()) return std::nullopt;
        return text;
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> deviceDisplayName() {
    if (auto pretty = prettyHostname()) return pretty;
    char buffer[256] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if a long
    // name is cut at 255 characters.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
    return std::string(buffer);
}

}  // namespace tavelo::system
