/*
 * Derives the network path from the kernel's default routes and keeps it current from a background
 * thread. Each answer comes from a fresh dump over a netlink socket: messages are scanned for the
 * first usable default route, whose text becomes the path's identity. The watcher thread treats a
 * route notification merely as a cue to dump again, and hands the result to the shared reporter.
 * An eventfd and a stop flag end that thread, which start() launches and cancel() joins or
 * detaches.
 */
#include "Platform/net/NetlinkRoutePathMonitor.h"

#include "Platform/net/PathReporter.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace tavelo::net {

namespace {

// Owns one descriptor and closes it on every way out of a scope. Copying is disabled because two
// owners would close the same number twice.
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

// What a default route of the main table leaves through: "<interface> via <gateway>"
// (either part may be missing); empty when the message is no such route.
std::optional<std::string> defaultRouteOf(const nlmsghdr* h) {
    // The length is checked first, since the rtmsg fields below may only be read when the message
    // is long enough to hold them.
    if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
    // A destination prefix of length 0 matches every address, which makes it a default route.
    // Requiring unicast leaves out default entries that reject or drop traffic.
    if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST) {
        return std::nullopt;
    }
    std::string interface, gateway;
    auto remaining = static_cast<int>(RTM_PAYLOAD(h));
    for (auto* a = RTM_RTA(route); RTA_OK(a, remaining); a = RTA_NEXT(a, remaining)) {
        const std::size_t length = RTA_PAYLOAD(a);
        if (a->rta_type == RTA_OIF && length >= sizeof(int)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(a), sizeof index);
            char name[IF_NAMESIZE] = {};
            // An interface that has vanished since the dump has no name any more, so index 3
            // becomes "if3" and the route keeps an identity.
            interface = ::if_indextoname(static_cast<unsigned>(index), name) ? name : "if" + std::to_string(index);
        } else if (a->rta_type == RTA_GATEWAY && (length == 4 || length == 16)) {
            // The payload length tells the families apart: 4 bytes are an IPv4 address, 16 an IPv6
            // one.
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(length == 4 ? AF_INET : AF_INET6, RTA_DATA(a), text, sizeof text)) gateway = text;
        }
    }
    std::string identity = interface;
    if (!gateway.empty()) identity += (identity.empty() ? "via " : " via ") + gateway;
    return identity;
}

// Scans a block of route messages for the first default route of the main table
// and sets `done` at the end of a dump.
std::optional<std::string> scanRoutes(const std::uint8_t* data, std::size_t length, bool& done) {
    // The first match wins in the order the kernel sends routes; metrics are not compared.
    std::optional<std::string> found;
    auto remaining = static_cast<int>(length);
    // NLMSG_OK's own test, with its unsigned length compared as such.
    const auto fits = [&remaining](const nlmsghdr* h) {
        // The signed comparison matters because NLMSG_NEXT subtracts the aligned length: a last
        // message of 30 bytes with 30 remaining takes off 32 and leaves -2, which must end the
        // loop instead of turning into a huge unsigned value.
        return remaining >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
               h->nlmsg_len <= static_cast<unsigned>(remaining);
    };
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); fits(h); h = NLMSG_NEXT(h, remaining)) {
        // An error also counts as the end, because otherwise the caller would go on to wait for
        // messages until its receive timeout.
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
            done = true;
            break;
        }
        if (!found) found = defaultRouteOf(h);
    }
    return found;
}

// The first default route (IPv4 before IPv6), or none.
std::optional<std::string> dumpDefaultRoute() {
    const Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) return std::nullopt;
    // Limits each blocking recv to two seconds, so a missing reply cannot hang the caller, which
    // may be start() or hasDefaultRoute().
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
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
        std::optional<std::string> found;
        bool done = false;
        // Bounded: a routing table does not need more than a few hundred reads.
        // The dump is read to its end so the next family's answer starts clean.
        for (int reads = 0; !done && reads < 1000; ++reads) {
            const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
            // A timeout or error ends only this family's dump; a route found in earlier reads
            // still counts.
            if (n <= 0) break;
            auto route = scanRoutes(buffer.data(), std::size_t(n), done);
            if (!found) found = std::move(route);
        }
        if (found) return found;
    }
    return std::nullopt;
}

// Having a route and having a name for it are separate: a default route with neither interface nor
// gateway gives an empty string, yet the path is satisfied.
NetworkPath pathFor(const std::optional<std::string>& defaultRoute) {
    NetworkPath path;
    path.status = defaultRoute ? PathStatus::satisfied : PathStatus::unsatisfied;
    path.route = defaultRoute.value_or(std::string());
    return path;
}

}  // namespace

struct NetlinkRoutePathMonitor::Impl {
    std::shared_ptr<PathReporter> reporter = std::make_shared<PathReporter>();
    std::thread thread;
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stopping{false};

    // Body of the watcher thread. Without a notification socket it reports once and ends.
    void watch() {
        const Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (fd.valid()) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return;
        }
        // The dump comes after the bind, so a change made while it runs is already queued on the
        // socket and triggers another dump below.
        reporter->update(pathFor(dumpDefaultRoute()));
        if (!fd.valid()) return;
        std::array<std::uint8_t, 32768> buffer{};
        while (!stopping.load()) {
            // The poll has no timeout, so with no route changes only the wake descriptor can get
            // the thread out of it.
            std::array<pollfd, 2> fds{{{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0 || stopping.load()) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            // MSG_DONTWAIT keeps the thread out of a blocking recv, where it could not notice a
            // wake-up.
            const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) return;
            // Any route change (or a lost one, ENOBUFS): read the table again.
            reporter->update(pathFor(dumpDefaultRoute()));
        }
    }
};

NetlinkRoutePathMonitor::NetlinkRoutePathMonitor() : impl_(std::make_shared<Impl>()) {}

NetlinkRoutePathMonitor::~NetlinkRoutePathMonitor() { cancel(); }

bool NetlinkRoutePathMonitor::hasDefaultRoute() { return dumpDefaultRoute().has_value(); }

NetworkPath NetlinkRoutePathMonitor::pathFromRouteMessages(const std::uint8_t* data, std::size_t length) {
    bool done = false;
    return pathFor(scanRoutes(data, length, done));
}

// The first path is dumped on the calling thread. Calling this again while a thread is held passes
// on the new handler and leaves that thread running.
void NetlinkRoutePathMonitor::start(Handler handler) {
    impl_->reporter->start(std::move(handler));
    impl_->reporter->reportNow(pathFor(dumpDefaultRoute()));
    if (impl_->thread.joinable()) return;
    impl_->stopping = false;
    // cancel() writes to the eventfd and the watcher never reads it, so the count would still be
    // set and the new thread would return from its first poll. The descriptor is non-blocking, so
    // reading a zero count returns at once.
    std::uint64_t pending = 0;  // a wake-up left by an earlier cancel
    [[maybe_unused]] const auto drained = ::read(impl_->wake.get(), &pending, sizeof pending);
    // The thread shares ownership of Impl, so a detached watcher can finish its loop after the
    // monitor is gone.
    impl_->thread = std::thread([impl = impl_] { impl->watch(); });
}

void NetlinkRoutePathMonitor::cancel() {
    impl_->reporter->cancel();
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(impl_->wake.get(), &one, sizeof one);
    // A thread cannot join itself, so a cancel that runs on the watcher thread detaches it, and
    // the loop ends at its next check of the flag.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

NetworkPath NetlinkRoutePathMonitor::currentPath() const { return impl_->reporter->current(); }

}  // namespace tavelo::net
