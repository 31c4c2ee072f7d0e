/*
 * Drives sd-bus connections from the main queue while a helper thread does the blocking wait. The
 * thread polls the socket and an eventfd, posts a dispatch to the main queue, then sleeps until
 * that dispatch arms it with fresh poll data. Work started outside a dispatch must be followed by
 * wake(), which ends the poll so that a new dispatch runs. Destruction stops and joins the thread
 * before it lets the connection go.
 */
#include "Platform/dbus/Bus.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace tavelo::dbus {

namespace {

const log::Logger& logger() {
    // Never destroyed: watcher threads may still log while the process exits.
    static const log::Logger& l = *new log::Logger("DBus");
    return l;
}

std::uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// poll(2)'s timeout for sd-bus's absolute deadline (UINT64_MAX: none).
int pollTimeout(std::uint64_t deadlineMicroseconds) {
    if (deadlineMicroseconds == std::numeric_limits<std::uint64_t>::max()) return -1;
    const std::uint64_t now = monotonicMicroseconds();
    if (deadlineMicroseconds <= now) return 0;
    // Rounded up, so that poll does not return just short of the deadline and spin: 1500 µs left
    // gives (1500 + 999) / 1000 = 2 ms.
    const std::uint64_t ms = (deadlineMicroseconds - now + 999) / 1000;
    return ms > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(ms);
}

}  // namespace

// Waits for the connection's socket (or its deadline) and asks the main queue to
// dispatch; then waits to be re-armed with what the connection wants next.
struct Bus::Watcher {
    // Guards armed, stopping, socket and deadline. wakeFd needs no lock: it is set before the
    // thread starts and closed after the join.
    std::mutex mutex;
    std::condition_variable armedChanged;
    bool armed = false;
    bool stopping = false;
    pollfd socket{-1, 0, 0};
    std::uint64_t deadline = std::numeric_limits<std::uint64_t>::max();
    int wakeFd = -1;
    std::thread thread;

    void arm(const sdbus::IConnection::PollData& data) {
        {
            std::lock_guard lock(mutex);
            socket = pollfd{data.fd, data.events, 0};
            deadline = data.timeout_usec;
            armed = true;
        }
        armedChanged.notify_one();
    }

    // The eventfd keeps its count until it is read, so a wake that comes while the thread is not
    // polling ends its next poll at once. Several wakes before a read merge into one.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    void run(std::function<void()> dispatchOnMainQueue) {
        for (;;) {
            pollfd fds[2];
            int timeout = -1;
            {
                std::unique_lock lock(mutex);
                armedChanged.wait(lock, [&] { return armed || stopping; });
                if (stopping) return;
                // One arming pays for one poll. Without this the thread would poll again on old
                // data, and post again, before the main queue had handled the last dispatch.
                armed = false;
                // Copied under the lock so that poll can block without holding it; arm() and the
                // destructor need the mutex meanwhile.
                fds[0] = socket;
                timeout = pollTimeout(deadline);
            }
            fds[1] = pollfd{wakeFd, POLLIN, 0};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) logger().error("D-Bus watcher: poll failed");
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            }
            {
                // The destructor's wake also ends the poll, so the flag is read again before
                // anything is posted. Every other return, a timeout included, leads to a dispatch,
                // since sd-bus has to act on its deadlines too.
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            dispatchOnMainQueue();
        }
    }
};

std::shared_ptr<Bus> Bus::session(std::string* error) { return shared(Kind::session, error); }
std::shared_ptr<Bus> Bus::system(std::string* error) { return shared(Kind::system, error); }

std::shared_ptr<Bus> Bus::shared(Kind kind, std::string* error) {
    // Weak, so that the connection closes with its last user (tests start a
    // private bus each and must not meet the previous one's connection).
    static std::mutex& mutex = *new std::mutex;
    static std::weak_ptr<Bus>& sessionBus = *new std::weak_ptr<Bus>;
    static std::weak_ptr<Bus>& systemBus = *new std::weak_ptr<Bus>;
    // Held while connecting as well, so that two first callers cannot each open a connection.
    std::lock_guard lock(mutex);
    auto& slot = kind == Kind::session ? sessionBus : systemBus;
    if (auto existing = slot.lock()) return existing;
    try {
        auto connection =
            kind == Kind::session ? sdbus::createSessionBusConnection() : sdbus::createSystemBusConnection();
        std::shared_ptr<Bus> bus(new Bus(kind, std::move(connection)));
        slot = bus;
        return bus;
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getName() + ": " + e.getMessage();
        return nullptr;
    }
}

Bus::Bus(Kind kind, std::unique_ptr<sdbus::IConnection> connection)
    : kind_(kind), connection_(std::move(connection)), watcher_(std::make_shared<Watcher>()) {
    watcher_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The watcher reaches the bus only through the main queue, and only while it lives.
    std::weak_ptr<Watcher> weakWatcher = watcher_;
    // The raw pointer is used only after the weak one locks. The watcher goes with the bus, and
    // both the posted call and the bus's destructor belong to the main thread, so the bus cannot
    // vanish between the check and the dispatch.
    Bus* self = this;
    auto dispatchOnMainQueue = [weakWatcher, self] {
        rt::post([weakWatcher, self] {
            const auto watcher = weakWatcher.lock();
            if (!watcher) return;
            {
                std::lock_guard lock(watcher->mutex);
                if (watcher->stopping) return;
            }
            self->dispatch();
        });
    };
    watcher_->thread = std::thread([watcher = watcher_.get(), dispatchOnMainQueue] { watcher->run(dispatchOnMainQueue); });
    // The thread starts unarmed and would wait for ever; this first dispatch arms it.
    dispatchOnMainQueue();
}

Bus::~Bus() {
    {
        std::lock_guard lock(watcher_->mutex);
        // The thread may be waiting on the condition variable or inside poll, so the flag is
        // followed by a signal for each. The descriptor is closed only after the join, as the
        // thread polls and reads it.
        watcher_->stopping = true;
    }
    watcher_->armedChanged.notify_one();
    watcher_->wake();
    if (watcher_->thread.joinable()) watcher_->thread.join();
    if (watcher_->wakeFd >= 0) ::close(watcher_->wakeFd);
    // The proxy was made on the connection, so it goes first.
    daemon_.reset();
    connection_.reset();
}

void Bus::dispatch() {
    try {
        // Bounded, so that a flood of messages cannot starve the rest of the queue;
        // what is left is handled on the next turn.
        for (int handled = 0; handled < 64 && connection_->processPendingRequest(); ++handled) {
        }
        // When messages are still queued, sd-bus reports a deadline already past, so poll returns
        // at once and the next dispatch follows. An error skips the arming: the watcher then stays
        // parked instead of polling a failed connection in a loop.
        watcher_->arm(connection_->getEventLoopPollData());
    } catch (const sdbus::Error& e) {
        logger().error("D-Bus connection failed: " + e.getName() + " " + e.getMessage());
    }
}

void Bus::wake() { watcher_->wake(); }

bool Bus::requestName(const std::string& name, std::string* error) {
    try {
        connection_->requestName(name);
        return true;
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getName() + ": " + e.getMessage();
        return false;
    }
}

void Bus::releaseName(const std::string& name) {
    try {
        connection_->releaseName(name);
    } catch (const sdbus::Error&) {
        // Not ours (any more): nothing to release.
    }
}

std::unique_ptr<sdbus::IObject> Bus::addObject(const std::string& path) {
    return sdbus::createObject(*connection_, path);
}

std::unique_ptr<sdbus::IProxy> Bus::proxy(const std::string& destination, const std::string& path) {
    return sdbus::createProxy(*connection_, destination, path);
}

// An empty argument leaves its key out, which widens the match: only path "/a" and member "M" give
// type='signal',path='/a',member='M'.
sdbus::Slot Bus::matchSignal(const std::string& sender, const std::string& path, const std::string& interface,
                             const std::string& member, sdbus::message_handler handler) {
    std::string rule = "type='signal'";
    if (!sender.empty()) rule += ",sender='" + sender + "'";
    if (!path.empty()) rule += ",path='" + path + "'";
    if (!interface.empty()) rule += ",interface='" + interface + "'";
    if (!member.empty()) rule += ",member='" + member + "'";
    auto slot = connection_->addMatch(rule, std::move(handler));
    wake();
    return slot;
}

namespace {

// A bus name as the daemon hands them out; anything else never reaches a match rule.
bool isPlainBusName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    for (const char c : name) {
        // None of these characters is a quote or a comma, so a name cannot end its quoted value in
        // the rule early.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.' || c == ':';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

// Two sources can report the loss: the NameOwnerChanged signal and the reply to NameHasOwner. Both
// hold the Watch weakly and go through lost(), and whichever posted call runs first takes onLost,
// so the other finds nothing to call. A malformed name or a failed setup returns an empty slot,
// and onLost is then not called.
sdbus::Slot Bus::watchNameLost(const std::string& name, std::function<void()> onLost) {
    struct Watch {
        std::function<void()> onLost;
        // Once, on its own turn: a handler may drop the slot that called it.
        void lost(const std::shared_ptr<Watch>& self) {
            rt::post([self] {
                // Moved to a local first, because the call may drop the slot and with it the Held
                // that owns this Watch.
                auto call = std::move(self->onLost);
                self->onLost = nullptr;
                if (call) call();
            });
        }
    };
    struct Held {
        std::shared_ptr<Bus> bus;  // first in, last out: the match slot needs the connection
        std::shared_ptr<Watch> watch;
        sdbus::Slot match;
    };
    if (!isPlainBusName(name)) {
        logger().error("Not watching a malformed bus name");
        return {};
    }
    auto watch = std::make_shared<Watch>();
    watch->onLost = std::move(onLost);
    auto held = std::make_unique<Held>();
    held->bus = shared_from_this();
    held->watch = watch;
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" + name + "'";
    std::weak_ptr<Watch> weak = watch;
    try {
        held->match = connection_->addMatch(rule, [weak](sdbus::Message& message) {
            std::string changed, oldOwner, newOwner;
            try {
                message >> changed >> oldOwner >> newOwner;
            } catch (const sdbus::Error&) {
                return;
            }
            // An empty new owner means that the name left the bus; a handover to another peer does
            // not count.
            if (auto w = weak.lock(); w && newOwner.empty()) w->lost(w);
        });
        // Gone already before the match was in place: no signal will come.
        if (!daemon_) daemon_ = proxy("org.freedesktop.DBus", "/org/freedesktop/DBus");
        // Asked after the match is in place, so an owner that leaves before the query is answered
        // shows up in the signal, the reply or both. A failed query is not taken as a loss.
        callAsync(
            *daemon_, "org.freedesktop.DBus", "NameHasOwner",
            [weak](const sdbus::Error* error, bool hasOwner) {
                if (auto w = weak.lock(); w && !error && !hasOwner) w->lost(w);
            },
            name);
    } catch (const sdbus::Error& e) {
        logger().error("Could not watch a bus name: " + e.getName() + " " + e.getMessage());
        return {};
    }
    wake();
    return sdbus::Slot(held.release(), [](void* p) {
        auto* h = static_cast<Held*>(p);
        // A call already posted by lost() keeps the Watch alive by itself; clearing the callback
        // makes that call do nothing once the slot is dropped.
        h->watch->onLost = nullptr;
        // The match goes before the connection it is on.
        h->match.reset();
        delete h;
    });
}

}  // namespace tavelo::dbus
