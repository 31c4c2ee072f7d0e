#pragma once

// The process's D-Bus connections: one per bus, shared by every user (MPRIS, the
// application bus, the network monitor, ...), opened on first use and closed when
// the last user lets go. Every message is dispatched on the main queue, so
// method handlers, signal handlers and reply callbacks run on the main thread and
// need no locks. One small watcher thread per connection only waits for the
// socket to become ready; it never touches the connection.
//
// Main thread: every member, and the sdbus objects and proxies made from it.

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tavelo::dbus {

class Bus : public std::enable_shared_from_this<Bus> {
public:
    enum class Kind { session, system };

    // The shared connection to the session bus ($DBUS_SESSION_BUS_ADDRESS) or
    // the system bus; absent, with `error` set, when it cannot be reached.
    static std::shared_ptr<Bus> session(std::string* error = nullptr);
    static std::shared_ptr<Bus> system(std::string* error = nullptr);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Kind kind() const { return kind_; }
    sdbus::IConnection& connection() { return *connection_; }

    // Owns `name` on this bus; false (with `error`) when another peer has it.
    bool requestName(const std::string& name, std::string* error = nullptr);
    void releaseName(const std::string& name);

    // An object to register methods, properties and signals on; call
    // finishRegistration() on it when done.
    std::unique_ptr<sdbus::IObject> addObject(const std::string& path);
    // A proxy to a remote object; its signal handlers run on the main queue.
    std::unique_ptr<sdbus::IProxy> proxy(const std::string& destination, const std::string& path);

    // Calls `handler` for every signal that matches until the slot is dropped.
    [[nodiscard]] sdbus::Slot matchSignal(const std::string& sender, const std::string& path,
                                          const std::string& interface, const std::string& member,
                                          sdbus::message_handler handler);

    // Calls `onLost` once, on a later turn of the main queue, when `name` has no
    // owner: at once when it has none now, else when it leaves the bus; never
    // after the slot is dropped. For a caller's unique name (":1.42"), which never
    // comes back. The slot keeps the connection open.
    [[nodiscard]] sdbus::Slot watchNameLost(const std::string& name, std::function<void()> onLost);

    // Calls a method without waiting; `onReply(const sdbus::Error*, results...)`
    // runs on the main queue (the error is null on success).
    template <typename Callback, typename... Args>
    void callAsync(sdbus::IProxy& proxy, const std::string& interface, const std::string& method,
                   Callback&& onReply, Args&&... args) {
        proxy.callMethodAsync(method)
            .onInterface(interface)
            .withArguments(std::forward<Args>(args)...)
            .uponReplyInvoke(std::forward<Callback>(onReply));
        wake();
    }

    // Lets the watcher see new outgoing data or timeouts: call after sending on
    // the connection directly (emitting a signal, a call made through sdbus).
    void wake();

    struct Watcher;

private:
    Bus(Kind kind, std::unique_ptr<sdbus::IConnection> connection);
    static std::shared_ptr<Bus> shared(Kind kind, std::string* error);
    // Runs on the main queue: handles everything pending, then re-arms the watcher.
    void dispatch();

    Kind kind_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::shared_ptr<Watcher> watcher_;
    std::unique_ptr<sdbus::IProxy> daemon_;  // the bus daemon's own object, made on first use
};

}  // namespace tavelo::dbus
