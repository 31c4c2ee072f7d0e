#pragma once
// Path monitor over the kernel's routing table (rtnetlink): the path is satisfied
// while an IPv4 or IPv6 default route exists. Used where NetworkManager does not run.

#include "Platform/net/NetworkPathMonitor.h"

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

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavelo::net
