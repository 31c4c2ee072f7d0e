#include "Platform/net/NetlinkRoutePathMonitor.h"

#include "Platform/net/PathReporter.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <thread>

namespace tavelo::net {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Scans a block of route messages; true when one of them is a default route of
// the main table. Sets `done` at the end of a dump.
bool scanRoutes(const std::uint8_t* data, std::size_t length, bool& done) {
    bool found = false;
    auto remaining = static_cast<int>(length);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
            done = true;
            break;
        }
        if (h->nlmsg_type != RTM_NEWROUTE) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
        if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN && route->rtm_type == RTN_UNICAST) {
            found = true;
        }
    }
    return found;
}

bool dumpHasDefaultRoute() {
    const Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) return false;
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool found = false;
    for (const unsigned char family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            rtmsg route;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = family;
        request.route.rtm_family = family;
        if (::send(fd.get(), &request, request.header.nlmsg_len, 0) < 0) continue;
        std::array<std::uint8_t, 32768> buffer{};
        bool done = false;
        // Bounded: a routing table does not need more than a few hundred reads.
        for (int reads = 0; !done && reads < 1000; ++reads) {
            const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            if (scanRoutes(buffer.data(), std::size_t(n), done)) found = true;
        }
        if (found) return true;
    }
    return found;
}

NetworkPath pathFor(bool defaultRoute) {
    NetworkPath path;
    path.status = defaultRoute ? PathStatus::satisfied : PathStatus::unsatisfied;
    return path;
}

}  // namespace

struct NetlinkRoutePathMonitor::Impl {
    std::shared_ptr<PathReporter> reporter = std::make_shared<PathReporter>();
    std::thread thread;
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stopping{false};

    void watch() {
        const Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (fd.valid()) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return;
        }
        reporter->update(pathFor(dumpHasDefaultRoute()));
        if (!fd.valid()) return;
        std::array<std::uint8_t, 32768> buffer{};
        while (!stopping.load()) {
            std::array<pollfd, 2> fds{{{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0 || stopping.load()) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) return;
            // Any route change (or a lost one, ENOBUFS): read the table again.
            reporter->update(pathFor(dumpHasDefaultRoute()));
        }
    }
};

NetlinkRoutePathMonitor::NetlinkRoutePathMonitor() : impl_(std::make_shared<Impl>()) {}

NetlinkRoutePathMonitor::~NetlinkRoutePathMonitor() { cancel(); }

bool NetlinkRoutePathMonitor::hasDefaultRoute() { return dumpHasDefaultRoute(); }

void NetlinkRoutePathMonitor::start(Handler handler) {
    impl_->reporter->start(std::move(handler));
    if (impl_->thread.joinable()) return;
    impl_->stopping = false;
    std::uint64_t pending = 0;  // a wake-up left by an earlier cancel
    [[maybe_unused]] const auto drained = ::read(impl_->wake.get(), &pending, sizeof pending);
    impl_->thread = std::thread([impl = impl_] { impl->watch(); });
}

void NetlinkRoutePathMonitor::cancel() {
    impl_->reporter->cancel();
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(impl_->wake.get(), &one, sizeof one);
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

NetworkPath NetlinkRoutePathMonitor::currentPath() const { return impl_->reporter->current(); }

}  // namespace tavelo::net
