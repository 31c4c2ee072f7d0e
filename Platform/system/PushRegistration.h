#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tavelo::system {

// Registration with the system's push service. The Linux desktop has none, so
// the failure is reported, on the calling thread, with the reason.
struct PushRegistration {
    std::function<void(std::size_t tokenBytes)> registered;
    std::function<void(const std::string& reason)> failed;
};
void registerForRemoteNotifications(const PushRegistration& handlers);

// The two start-up lines of the registration's outcome; they bypass the
// application's log, on stderr.
std::string pushRegisteredLine(std::size_t tokenBytes);
std::string pushFailedLine(const std::string& reason);

}  // namespace tavelo::system
