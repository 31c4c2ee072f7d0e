/*
 * Exercises the shared bus connection against a private D-Bus daemon, from setup through calls,
 * replies and signals to the daemon's end. Callbacks record what they received and which thread
 * they ran on, while the test pumps the main queue until a result appears. The private bus has to
 * exist before Bus::session() is called, because the session address decides where that connection
 * goes. The last test uses a child process to check the daemon's lifetime.
 */
#include "Platform/dbus/Bus.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PrivateSessionBus.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavelo::dbus {
namespace {

constexpr const char* kName = "app.tavelo.BusTest";
constexpr const char* kPath = "/app/tavelo/BusTest";
constexpr const char* kInterface = "app.tavelo.BusTest";

TEST(Bus, OneSharedConnectionServesCallsRepliesAndSignalsOnTheMainQueue) {
    test::PrivateSessionBus privateBus;
    ASSERT_TRUE(privateBus.started()) << "no private D-Bus session bus: " << privateBus.failure();
    rt::VirtualTime vt;

    auto bus = Bus::session();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(Bus::session(), bus);  // every user gets the same connection
    // The name must be owned before the proxy and the signal match below can reach this connection
    // through it.
    ASSERT_TRUE(bus->requestName(kName));

    // Being optional, it tells a handler that never ran apart from one that ran on the wrong
    // thread.
    std::optional<bool> methodOnMainThread;
    auto object = bus->addObject(kPath);
    object->registerMethod("Twice").onInterface(kInterface).implementedAs([&](int value) {
        methodOnMainThread = rt::mainQueue().isCurrentThread();
        return value * 2;
    });
    object->registerSignal("Changed").onInterface(kInterface).withParameters<std::string>();
    object->finishRegistration();

    std::optional<std::string> signalled;
    bool signalOnMainThread = false;
    auto match = bus->matchSignal(kName, kPath, kInterface, "Changed", [&](sdbus::Message& message) {
        std::string text;
        message >> text;
        signalled = text;
        signalOnMainThread = rt::mainQueue().isCurrentThread();
    });

    // A call to our own object over the same connection must not wait on itself.
    auto proxy = bus->proxy(kName, kPath);
    proxy->finishRegistration();
    std::optional<int> reply;
    bool replyOnMainThread = false;
    // The arguments for the remote method follow the callback, so 21 is sent to Twice and 42 comes
    // back. On success the error pointer is null.
    bus->callAsync(*proxy, kInterface, "Twice", [&](const sdbus::Error* error, int result) {
        EXPECT_EQ(error, nullptr);
        reply = result;
        replyOnMainThread = rt::mainQueue().isCurrentThread();
    }, 21);
    // The handler for Twice runs on this same main queue, so blocking here instead of pumping
    // would keep the reply from ever being produced.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return reply.has_value(); }));
    EXPECT_EQ(*reply, 42);
    EXPECT_TRUE(replyOnMainThread);
    EXPECT_EQ(methodOnMainThread, std::optional<bool>(true));

    object->emitSignal("Changed").onInterface(kInterface).withArguments(std::string("hello"));
    bus->wake();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return signalled.has_value(); }));
    EXPECT_EQ(*signalled, "hello");
    EXPECT_TRUE(signalOnMainThread);

    // An error reply reaches the callback too.
    std::optional<std::string> errorName;
    // Missing was never registered on the object. A reply without an error would be recorded as
    // "none", so it fails the comparison instead of leaving the wait to run out.
    bus->callAsync(*proxy, kInterface, "Missing", [&](const sdbus::Error* error) {
        errorName = error ? error->getName() : "none";
    });
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return errorName.has_value(); }));
    EXPECT_EQ(*errorName, "org.freedesktop.DBus.Error.UnknownMethod");
}

TEST(Bus, WithoutABusThereIsNoConnectionAndAReason) {
    test::PrivateSessionBus privateBus;  // restores the address it replaced
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavelo-bus", 1);
    std::string error;
    EXPECT_EQ(Bus::session(&error), nullptr);
    EXPECT_FALSE(error.empty());
}

// A test process that dies without its destructors (a crash, a time limit) takes
// its private bus with it: the daemon does not outlive it.
TEST(Bus, APrivateBusEndsWithTheProcessThatStartedIt) {
    // The pipe carries the daemon's process id to the parent, as memory is no longer shared after
    // the fork.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(fds[0]);
        auto* bus = new test::PrivateSessionBus;  // never destroyed
        // A failed start is sent as -1, which the parent turns into a clear failure.
        const pid_t daemon = bus->started() ? bus->pid() : -1;
        (void)!::write(fds[1], &daemon, sizeof daemon);
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_t daemon = -1;
    // A child that dies before writing leaves no full pid to read, so the short count is treated
    // as a failure too.
    const bool read = ::read(fds[0], &daemon, sizeof daemon) == sizeof daemon;
    ::close(fds[0]);
    ::waitpid(owner, nullptr, 0);
    // The positive check also protects the kill calls below: a pid of 0 or -1 would address a
    // whole group of processes instead of one.
    ASSERT_TRUE(read && daemon > 0) << "no private D-Bus session bus";
    // Signal 0 delivers nothing and only probes whether the process exists. ESRCH is required
    // because another error, such as EPERM, would mean that it is still there.
    const bool ended = test::waitUntil([&] { return ::kill(daemon, 0) != 0 && errno == ESRCH; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(20));
    // A daemon that survived is removed here so that a failing run does not leave it behind.
    if (!ended) ::kill(daemon, SIGKILL);
    EXPECT_TRUE(ended) << "dbus-daemon " << daemon << " outlived the process that started it";
}

}  // namespace
}  // namespace tavelo::dbus
