/*
 * Chooses the path monitor for the running system, with netlink as the fallback when
 * NetworkManager gives no monitor, and turns path statuses into text.
 */
#include "Platform/net/NetworkPathMonitor.h"

#include "Platform/net/NetlinkRoutePathMonitor.h"
#include "Platform/net/NetworkManagerPathMonitor.h"

namespace tavelo::net {

std::string pathStatusText(PathStatus status) {
    switch (status) {
        case PathStatus::satisfied: return "satisfied";
        case PathStatus::unsatisfied: return "unsatisfied";
        case PathStatus::requiresConnection: return "requiresConnection";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "unknown";
}

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::makeSystemMonitor() {
    if (auto nm = NetworkManagerPathMonitor::connect()) return nm;
    return std::make_shared<NetlinkRoutePathMonitor>();
}

}  // namespace tavelo::net
