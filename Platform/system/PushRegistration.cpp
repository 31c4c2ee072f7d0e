/*
 * Reports push registration as unavailable by calling the failure handler, when one is set, before
 * returning, and builds the start-up log lines for either outcome.
 */
#include "Platform/system/PushRegistration.h"

namespace tavelo::system {

void registerForRemoteNotifications(const PushRegistration& handlers) {
    if (handlers.failed) handlers.failed("There is no push notification service on this system.");
}

std::string pushRegisteredLine(std::size_t tokenBytes) {
    return "[Tavelo] Push registered OK, token: " + std::to_string(tokenBytes) + " bytes";
}

std::string pushFailedLine(const std::string& reason) { return "[Tavelo] Push registration FAILED: " + reason; }

}  // namespace tavelo::system
