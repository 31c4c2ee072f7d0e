// The settings bridge between devices on one in-memory cloud, in virtual time.

#include "tests/Tavelo/integration/DeviceRig.h"

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <map>

namespace tavelo::test {
namespace {

namespace k = settingsKey;
using foundation::Value;

// Each test builds its devices as locals, so they are gone before TearDown detaches the spy and
// before the bus, the log sink and the clock are destroyed.
class BridgeTest : public ::testing::Test {
protected:
    // Counts the writes devices make to the cloud, by key.
    void SetUp() override {
        // One callback can carry several keys, and each of them adds one to its own count.
        // Callbacks with announce set return before counting.
        spy = bus->attach([this](const std::vector<std::string>& keys, foundation::CloudChangeReason, bool announce) {
            if (announce) return;
            for (const auto& key : keys) ++writes[key];
        });
    }
    void TearDown() override { bus->detach(spy); }

    rt::VirtualTime vt;
    log::MemorySink logs;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    std::uint64_t spy = 0;
    // Reading a key that was not written inserts a zero, so a check for no writes can use
    // operator[] directly. Counts build up until a test clears them.
    std::map<std::string, int> writes;
};

TEST_F(BridgeTest, AFirstStartUploadsTheLocalAndRegisteredValuesAndTheCloudWinsLater) {
    Device A(bus, "A");
    // Set before start(), so the bridge finds a local value for a key the cloud does not hold yet.
    A.settings.set(k::wifiBuffer, Value(4.0));
    A.bridge->start();
    vt.runUntilIdle();
    EXPECT_EQ(bus->value(k::wifiBuffer), Value(4.0));
    EXPECT_EQ(bus->value(k::bufferingMode), Value("automatic"));  // a registered default
    EXPECT_FALSE(bus->value(k::currentStationID));                 // not bridged
    EXPECT_FALSE(bus->value(k::cellularBuffer));                   // not registered on this desktop

    Device B(bus, "B");
    // 9.0 differs from the 4.0 that A uploaded, so the value left at the end tells which side won.
    B.settings.set(k::wifiBuffer, Value(9.0));
    // Clearing here, after A's upload and before B starts, leaves B's own writes in the count.
    writes.clear();
    B.bridge->start();
    vt.runUntilIdle();
    EXPECT_EQ(B.settings.object(k::wifiBuffer), Value(4.0));
    EXPECT_EQ(writes[k::wifiBuffer], 0);  // the pulled value is not sent back
}

TEST_F(BridgeTest, ExternalChangesApplyOnlyBridgedKeysOfTheRightKindAndNotOnQuotaOrAccountChanges) {
    Device A(bus, "A");
    A.bridge->start();
    vt.runUntilIdle();
    struct Case {
        const char* name;
        std::string key;
        Value value;
        foundation::CloudChangeReason reason;
        std::optional<Value> local;  // what A then holds
    };
    using R = foundation::CloudChangeReason;
    // All rows run against the same device, so each one starts from what the rows before it left.
    // wifiBuffer goes 6.0, 7.0, 8, and the later 1.0 and "many" must both leave 8 standing. For
    // bufferingMode, A still holds the registered default "automatic".
    const std::vector<Case> cases = {
        {"server change", k::wifiBuffer, Value(6.0), R::serverChange, Value(6.0)},
        {"initial sync", k::wifiBuffer, Value(7.0), R::initialSyncChange, Value(7.0)},
        {"an integer for a real", k::wifiBuffer, Value(8), R::serverChange, Value(8)},
        {"quota violation", k::wifiBuffer, Value(1.0), R::quotaViolationChange, Value(8)},
        {"account change", k::bufferingMode, Value("relaxed"), R::accountChange, Value("automatic")},
        {"mistyped", k::autoReconnect, Value("yes"), R::serverChange, Value(true)},
        {"mistyped text for a real", k::wifiBuffer, Value("many"), R::serverChange, Value(8)},
        {"not bridged", k::currentStationID, Value("X"), R::serverChange, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus->serverSet(c.key, c.value, c.reason);
        vt.runUntilIdle();
        EXPECT_EQ(A.settings.object(c.key), c.local);
    }
    EXPECT_TRUE(logs.contains("Ignored cloud value of autoReconnect: string where boolean is expected"));
}

TEST_F(BridgeTest, ACloudValueIsNotEchoedButTheNextLocalChangeIsSent) {
    Device A(bus, "A");
    A.bridge->start();
    vt.runUntilIdle();
    // "relaxed" differs from A's "automatic", so applying it really changes A's settings, and a
    // bridge that sent back every change would show up as a write.
    bus->serverSet(k::bufferingMode, Value("relaxed"));
    writes.clear();  // the server's own write
    vt.runUntilIdle();
    EXPECT_EQ(A.settings.string(k::bufferingMode), "relaxed");
    EXPECT_EQ(writes[k::bufferingMode], 0);
    // The count is still zero here, so exactly one write must come from this change: holding back
    // the echo must not swallow the next local edit of the same key.
    A.settings.set(k::bufferingMode, Value("stable"));
    vt.runUntilIdle();
    EXPECT_EQ(writes[k::bufferingMode], 1);
    EXPECT_EQ(bus->value(k::bufferingMode), Value("stable"));
    A.settings.remove(k::bufferingMode);  // a local removal never removes the cloud value
    vt.runUntilIdle();
    EXPECT_TRUE(bus->value(k::bufferingMode));
}

TEST_F(BridgeTest, ThreeDevicesConverge) {
    Device A(bus, "A"), B(bus, "B"), C(bus, "C");
    for (Device* d : {&A, &B, &C}) d->bridge->start();
    vt.runUntilIdle();
    // The two devices change different keys before time runs, so both changes are under way
    // together.
    B.settings.set(k::bufferingMode, Value("relaxed"));
    C.settings.set(k::songHistoryRetentionDays, Value(30));
    vt.runUntilIdle();
    // The devices that made the changes are checked too, since a change arriving from the other
    // one must not undo their own.
    for (Device* d : {&A, &B, &C}) {
        EXPECT_EQ(d->settings.string(k::bufferingMode), "relaxed");
        EXPECT_EQ(d->settings.integer(k::songHistoryRetentionDays), 30);
    }
}

}  // namespace
}  // namespace tavelo::test
