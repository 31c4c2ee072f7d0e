// The system-bus watchers against a private bus standing in for the system bus:
// the test owns logind's and hostnamed's names on it.

#include "Platform/runtime/VirtualTime.h"
#include "Platform/system/DeviceInfo.h"
#include "Platform/system/WakeWatcher.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tavelo::test {
namespace {

// Points the system bus at a private daemon while it lives.
class PrivateSystemBus {
public:
    // The daemon is launched by the bus_ member before this body runs. If it did not start, the
    // variable is left alone and the test stops at its peer check.
    PrivateSystemBus() {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = old;
        if (bus_.started()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    // This body runs before bus_ is destroyed, so the variable stops naming the daemon first. A
    // variable that was unset or empty before ends up unset.
    ~PrivateSystemBus() {
        if (previous_.empty()) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    }
    const PrivateSessionBus& bus() const { return bus_; }
    // A connection of the test on that bus, owning name.
    std::unique_ptr<sdbus::IConnection> own(const std::string& name) const {
        // No event loop is started here. Emitting signals does without one, but a caller that
        // answers property reads has to enter it.
        auto connection = sdbus::createSystemBusConnection();
        connection->requestName(name);
        return connection;
    }

private:
    PrivateSessionBus bus_;
    std::string previous_;
};

TEST(WakeWatcher, ReportsTheEndOfASleepOnly) {
    PrivateSystemBus system;
    TAVELO_REQUIRE_PEER(system.bus().started(), "dbus-daemon", system.bus().failure());
    rt::VirtualTime vt;
    int wakes = 0;
    std::string error;
    // Started before anyone owns logind's name, so the subscription has to work for an owner that
    // turns up later.
    auto watcher = system::WakeWatcher::start([&] { ++wakes; }, &error);
    ASSERT_TRUE(watcher) << error;

    auto logind = system.own("org.freedesktop.login1");
    auto object = sdbus::createObject(*logind, "/org/freedesktop/login1");
    object->registerSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withParameters<bool>();
    object->finishRegistration();
    // The argument is true when sleep begins and false when it ends, so this pair should raise
    // wakes from 0 to 1.
    object->emitSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withArguments(true);
    object->emitSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withArguments(false);
    ASSERT_TRUE(pumpUntil(vt, [&] { return wakes == 1; }));
    // A false with no true before it counts too: wakes goes from 1 to 2.
    object->emitSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withArguments(false);
    ASSERT_TRUE(pumpUntil(vt, [&] { return wakes == 2; }));
}

TEST(DeviceInfo, ThePrettyHostnameElseTheHostName) {
    PrivateSystemBus system;
    TAVELO_REQUIRE_PEER(system.bus().started(), "dbus-daemon", system.bus().failure());
    // Zeroed, and filled to one byte less than its size, because gethostname may leave a truncated
    // name without a terminator.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(system::deviceDisplayName(), std::string(host));  // nobody answers for hostnamed

    auto hostnamed = system.own("org.freedesktop.hostname1");
    auto object = sdbus::createObject(*hostnamed, "/org/freedesktop/hostname1");
    object->registerProperty("PrettyHostname").onInterface("org.freedesktop.hostname1").withGetter([] {
        return std::string("Living Room");
    });
    object->finishRegistration();
    // deviceDisplayName asks over the bus and blocks this thread, so the getter has to be served
    // from another one.
    hostnamed->enterEventLoopAsync();
    EXPECT_EQ(system::deviceDisplayName(), "Living Room");
    hostnamed->leaveEventLoop();
}

}  // namespace
}  // namespace tavelo::test
