#pragma once
// Whether the machine has a usable network path, and what kind. A monitor
// reports the first path it learns (the one it knows at start() before start()
// returns) and then only real changes; its handler is called on the main queue. currentPath() may be read on the main queue at any
// time (before the first report it answers satisfied, like an unknown path that
// is assumed to work).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo::net {

enum class PathStatus { satisfied, unsatisfied, requiresConnection };

struct NetworkPath {
    PathStatus status = PathStatus::satisfied;
    // Metered links; on a desktop only when NetworkManager says so.
    bool isExpensive = false;
    bool usesCellular = false;
    // What the traffic leaves through: the default route's interface and gateway,
    // or NetworkManager's primary connection. A move to another network with the
    // same status (Wi-Fi to Ethernet, another access point) changes it.
    std::string route;
    bool operator==(const NetworkPath&) const = default;
};

// The rule every monitor reports by: the first path, then only paths that differ
// from the last one reported.
class PathChangeFilter {
public:
    bool admit(const NetworkPath& path) {
        if (reported_ && *reported_ == path) return false;
        reported_ = path;
        return true;
    }
    void reset() { reported_.reset(); }

private:
    std::optional<NetworkPath> reported_;
};

std::string pathStatusText(PathStatus status);

class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathMonitor() = default;

    // Starts watching; the handler gets the first path and every change after it.
    virtual void start(Handler handler) = 0;
    // Stops watching; no handler call follows.
    virtual void cancel() = 0;
    virtual NetworkPath currentPath() const = 0;

    // NetworkManager when it runs on the system bus, else the kernel's routing table.
    static std::shared_ptr<NetworkPathMonitor> makeSystemMonitor();
};

}  // namespace tavelo::net
