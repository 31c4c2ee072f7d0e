/*
 * These tests hold two key-value stores to one contract: one backed by the local settings, the
 * other by the cloud store. The shared suite runs once for each and checks that values are read
 * only as the kind they were stored as. The remaining tests cover what is particular to each
 * store, namely registered defaults under the settings and exact value types in the cloud. The
 * last one moves values from settings to cloud, where a blurred type would do harm.
 */
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UbiquitousKeyValueStore.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tavelo;
using foundation::CloudKeyValueBus;
using foundation::CloudKeyValueStore;
using foundation::Data;
using foundation::SettingsStore;
using foundation::Value;

namespace {

// The file is named after the running test, so tests do not see each other's settings. For a
// parameterised test the name contains a slash, as in "ReadsByKindAndRemovesOnNothing/Cloud", so
// the file lands in a subfolder. The suite's name is not part of it, so test names must differ
// across suites that use this.
std::filesystem::path storeTestFile() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return foundation::xdg::configHome() / (std::string(info->name()) + ".json");
}

// The same checks run against both implementations.
class KeyValueStoreContract : public ::testing::TestWithParam<bool> {
protected:
    // Both backing stores are built for either parameter, and the parameter only decides which one
    // the tested store sits on.
    KeyValueStoreContract() : settings(storeTestFile()), cloud(std::make_shared<CloudKeyValueBus>()) {
        if (GetParam()) {
            store = std::make_unique<UbiquitousKeyValueStore>(cloud);
        } else {
            store = std::make_unique<UserDefaultsKeyValueStore>(settings);
        }
    }
    rt::VirtualTime vt;
    SettingsStore settings;
    CloudKeyValueStore cloud;
    // Declared last, so it is destroyed before the settings and the cloud store it was built on.
    std::unique_ptr<KeyValueStore> store;
};

}  // namespace

TEST_P(KeyValueStoreContract, ReadsByKindAndRemovesOnNothing) {
    store->set("favorites_v1", Value(Data{'[', ']'}));
    store->set("prevNextMode", Value("favorites"));
    store->set("flag", Value(true));
    store->set("days", Value(365));
    EXPECT_EQ(store->data("favorites_v1"), (Data{'[', ']'}));
    EXPECT_EQ(store->string("prevNextMode"), "favorites");
    EXPECT_TRUE(store->boolValue("flag"));
    EXPECT_EQ(store->integer("days"), 365);

    // Kinds never cross: text is no boolean, a boolean no number, a number no text.
    EXPECT_FALSE(store->boolValue("prevNextMode"));
    // A stored true reads as 0, not 1, so a flag cannot pass for a count.
    EXPECT_EQ(store->integer("flag"), 0);
    EXPECT_FALSE(store->string("days"));
    EXPECT_FALSE(store->data("prevNextMode"));
    store->set("one", Value(1));
    // The same holds the other way round: the number 1 is not true.
    EXPECT_FALSE(store->boolValue("one"));

    // Setting nothing removes the key, after which it reads like one that was never set: false, 0
    // or no value.
    store->set("favorites_v1", std::nullopt);
    EXPECT_FALSE(store->data("favorites_v1"));
    EXPECT_FALSE(store->boolValue("missing"));
    EXPECT_EQ(store->integer("missing"), 0);
    EXPECT_FALSE(store->string("missing"));
}

// False selects the settings and true the cloud. The function turns the parameter into the
// readable last part of the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, KeyValueStoreContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cloud" : "UserDefaults"; });

TEST(UserDefaultsKeyValueStore, ReadsFallBackToRegisteredDefaults) {
    SettingsStore settings(storeTestFile());
    // Registered defaults lie beneath written values: they answer only while nothing has been
    // written for the key.
    settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    UserDefaultsKeyValueStore store(settings);
    EXPECT_TRUE(store.boolValue("appleMusicLookup"));
    EXPECT_EQ(store.integer("songHistoryRetentionDays"), 365);
    EXPECT_EQ(store.string("prevNextMode"), "smart");
    EXPECT_FALSE(store.boolValue("autoShazamWifiOnly"));  // registered on iOS only
    // A written false has to win over the registered true. An absent value and a false one must
    // therefore be told apart.
    store.set("appleMusicLookup", Value(false));
    EXPECT_FALSE(store.boolValue("appleMusicLookup"));
    // Removing the written value brings the default back. It does not store a copy of it, as the
    // storedObject() check below confirms.
    store.set("appleMusicLookup", std::nullopt);
    EXPECT_TRUE(store.boolValue("appleMusicLookup"));
    EXPECT_FALSE(settings.storedObject("appleMusicLookup"));
}

TEST(UbiquitousKeyValueStore, StoresEachValueWithItsOwnKind) {
    rt::VirtualTime vt;
    CloudKeyValueStore cloud(std::make_shared<CloudKeyValueBus>());
    UbiquitousKeyValueStore store(cloud);
    // The values 1 and 0 are listed beside true to catch a store that turns small integers into
    // booleans or the reverse.
    const Value values[] = {Value(true), Value(365), Value(2.5), Value(1), Value(0), Value("text"),
                            Value(Data{1}), Value(foundation::Array{Value(1)}),
                            Value(foundation::Dictionary{{"k", Value(false)}})};
    for (const auto& value : values) {
        // The same key is used throughout, so each value also has to replace one of another kind.
        store.set("key", value);
        const auto stored = cloud.object("key");
        // Ends the test if nothing was stored, before the value is dereferenced.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type(), value.type());
        EXPECT_EQ(*stored, value);
    }
}

TEST(UbiquitousKeyValueStore, ValuesBridgedFromSettingsKeepTheirKinds) {
    // What the settings bridge does: read a setting, hand it to the cloud store.
    rt::VirtualTime vt;
    SettingsStore settings(storeTestFile());
    settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    CloudKeyValueStore cloud(std::make_shared<CloudKeyValueBus>());
    UbiquitousKeyValueStore store(cloud);
    // Nothing has been written to these settings, so object() hands over the registered defaults
    // with their types.
    for (const auto& key : {"songHistoryLastPruneRetentionDays", "songHistoryLastPruneCutoff", "autoReconnect"})
        store.set(key, settings.object(key));
    EXPECT_EQ(cloud.object("songHistoryLastPruneRetentionDays"), Value(0));    // an integer 0, not false
    EXPECT_EQ(cloud.object("songHistoryLastPruneCutoff"), Value(0.0));         // a double 0.0
    EXPECT_EQ(cloud.object("autoReconnect"), Value(true));
    // An absent setting reaches the store as nothing, which must not create an entry in the cloud.
    store.set("cellularBuffer", settings.object("cellularBuffer"));            // no value on this platform
    EXPECT_FALSE(cloud.object("cellularBuffer"));
}
