// A network path names the route it leaves through, so a move between networks
// with the same status is a change every monitor reports.

#include "Platform/net/FakeNetworkPathMonitor.h"
#include "Platform/net/NetlinkRoutePathMonitor.h"
#include "Platform/net/NetworkManagerPathMonitor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <vector>

namespace tavelo::net {
namespace {

// One RTM_NEWROUTE message of the main table; a default route when dstLength is 0.
std::vector<std::uint8_t> routeMessage(int interfaceIndex, const char* gateway, unsigned char dstLength = 0) {
    std::vector<std::uint8_t> bytes(NLMSG_SPACE(sizeof(rtmsg)) + 2 * RTA_SPACE(sizeof(in_addr)));
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_type = RTM_NEWROUTE;
    auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
    route->rtm_family = AF_INET;
    route->rtm_dst_len = dstLength;
    route->rtm_table = RT_TABLE_MAIN;
    route->rtm_type = RTN_UNICAST;
    auto* attribute = RTM_RTA(route);
    attribute->rta_type = RTA_OIF;
    attribute->rta_len = RTA_LENGTH(sizeof(int));
    std::memcpy(RTA_DATA(attribute), &interfaceIndex, sizeof(int));
    attribute = reinterpret_cast<rtattr*>(reinterpret_cast<std::uint8_t*>(attribute) + RTA_SPACE(sizeof(int)));
    attribute->rta_type = RTA_GATEWAY;
    attribute->rta_len = RTA_LENGTH(sizeof(in_addr));
    ::inet_pton(AF_INET, gateway, RTA_DATA(attribute));
    header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(int)) +
                                                   RTA_SPACE(sizeof(in_addr)));
    bytes.resize(NLMSG_ALIGN(header->nlmsg_len));
    return bytes;
}

NetworkPath pathOf(const std::vector<std::uint8_t>& messages) {
    return NetlinkRoutePathMonitor::pathFromRouteMessages(messages.data(), messages.size());
}

TEST(NetworkPath, TheDefaultRouteNamesThePath) {
    const NetworkPath path = pathOf(routeMessage(1, "192.0.2.1"));
    EXPECT_EQ(path.status, PathStatus::satisfied);
    EXPECT_EQ(path.route, "lo via 192.0.2.1");
    // A route to a network is no default route.
    EXPECT_EQ(pathOf(routeMessage(1, "192.0.2.1", 24)).status, PathStatus::unsatisfied);
}

TEST(NetworkPath, AHandOverWithTheSameStatusIsReportedByEveryMonitor) {
    const NetworkPath wifi = pathOf(routeMessage(1, "192.0.2.1"));
    const NetworkPath otherGateway = pathOf(routeMessage(1, "198.51.100.1"));
    const NetworkPath managedWifi = NetworkManagerPathMonitor::pathFrom(70, 4, "802-11-wireless",
                                                                        "/org/freedesktop/NetworkManager/ActiveConnection/3");
    const NetworkPath managedEthernet = NetworkManagerPathMonitor::pathFrom(
        70, 4, "802-3-ethernet", "/org/freedesktop/NetworkManager/ActiveConnection/4");
    const NetworkPath managedAccessPoint = NetworkManagerPathMonitor::pathFrom(
        70, 4, "802-11-wireless", "/org/freedesktop/NetworkManager/ActiveConnection/5");
    for (const auto& [from, to] : {std::pair{wifi, otherGateway}, std::pair{managedWifi, managedEthernet},
                                   std::pair{managedWifi, managedAccessPoint}}) {
        ASSERT_EQ(from.status, to.status);
        PathChangeFilter filter;
        EXPECT_TRUE(filter.admit(from));
        EXPECT_FALSE(filter.admit(from));
        EXPECT_TRUE(filter.admit(to)) << from.route << " -> " << to.route;

        FakeNetworkPathMonitor fake;
        int reports = 0;
        fake.start([&](const NetworkPath&) { ++reports; });
        fake.set(from);
        fake.set(from);
        fake.set(to);
        EXPECT_EQ(reports, 2);
    }
}

}  // namespace
}  // namespace tavelo::net
