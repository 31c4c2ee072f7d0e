#pragma once
// Path monitor over the kernel's routing table (rtnetlink): the path is satisfied
// while an IPv4 or IPv6 default route exists, and named by that route's interface
// and gateway. Used where NetworkManager does not run.

#include "Platform/net/NetworkPathMonitor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavelo::net {

class NetlinkRoutePathMonitor final : public NetworkPathMonitor {
public:
    NetlinkRoutePathMonitor();
    ~NetlinkRoutePathMonitor() override;

    void start(Handler handler) override;
    void cancel() override;
    NetworkPath currentPath() const override;

    // Whether the main routing table holds a default route now (false when it cannot be read).
    static bool hasDefaultRoute();
    // The path a block of RTM_NEWROUTE messages describes (its first default route).
    static NetworkPath pathFromRouteMessages(const std::uint8_t* data, std::size_t length);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavelo::net
