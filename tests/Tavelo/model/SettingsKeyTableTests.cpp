/*
 * Pins the settings key table and the accessors that read its settings. One group of tests checks
 * the table itself: its rows and their order, which defaults each platform registers, and which
 * keys are bridged or backed up. The other group goes through a settings store, where a stored
 * value is tried first, then the registered default, and finally the accessor's own fallback.
 * Values of the wrong kind are ignored rather than converted, so the tests store numbers, texts
 * and booleans in places where they do not belong. The panel tab tests take plain flags and need
 * no store.
 */
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Tavelo/model/BufferingMode.h"
#include "Tavelo/model/MacPanelTab.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace tavelo;
using foundation::Dictionary;
using foundation::SettingsStore;
using foundation::Value;

namespace {

// Suite and test name together give each test its own file, so values stored by one do not leak
// into another. It has to be called while a test runs, because current_test_info() is null
// otherwise.
std::filesystem::path testSettingsFile() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return foundation::xdg::configHome() / (std::string(info->test_suite_name()) + "-" + info->name() + ".json");
}

// A settings store of its own with the table's defaults registered as the application does at start.
class SettingsTableTest : public ::testing::Test {
protected:
    // Registration supplies a default for keys without a stored value; tests that need the state
    // before registration build a plain SettingsStore instead.
    SettingsTableTest() : defaults(testSettingsFile()) {
        defaults.registerDefaults(SettingsKeyContract::registrationDefaults(kRegistrationPlatform));
    }
    SettingsStore defaults;
};

}  // namespace

TEST(SettingsKeyContract, TableHoldsTheRowsInOrder) {
    const std::vector<std::string> expected{
        "appTheme", "prevNextMode", "resumeOnLaunch", "autoReconnect", "streamFallback", "stopOnBTDisconnect",
        "stopOtherDevicesOnPlay", "appleMusicLookup", "preferredSongService", "bufferingMode", "manualWifiBuffer",
        "wifiBuffer", "manualCellularBuffer", "cellularBuffer", "showNowPlaying", "startScreen", "selectedTab",
        "lastTab", "lastPlayerOpen", "diagnosticsLogging", "ipad.section", "recentStationsEnabled",
        "songHistoryEnabled", "songHistoryRetentionDays", "songHistoryLastPruneCutoff",
        "songHistoryLastPruneRetentionDays", "songHistoryBackgroundPruneAt", "launchAtLogin", "macPlayerVolume",
        "watchStandaloneMode", "currentStationID", "wasPlayingOnQuit", "playbackOwnershipDeviceID", "catalogTimestamp",
        "catalogSHA", "catalogLastCheckedAt", "catalogLastAttemptAt", "catalogSearchable", "catalogLastCountry",
        "autoShazamWifiOnly", "useExperimentalEngine"};
    std::vector<std::string> keys;
    int ios = 0, mac = 0;
    for (const auto& row : SettingsKeyContract::all()) {
        keys.push_back(row.key);
        ios += row.registeredOnIOS;
        mac += row.registeredOnMacOS;
    }
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(ios, 29);
    EXPECT_EQ(mac, 21);
    // The dictionary's size equals the row count only if no two registered rows share a key, since
    // a repeated key would collapse into one entry.
    EXPECT_EQ(SettingsKeyContract::registrationDefaults(SettingsPlatform::iOS).size(), 29u);
    // Rows whose default is never registered.
    for (const auto& row : SettingsKeyContract::all()) {
        if (row.key == "watchStandaloneMode" || row.key == "wasPlayingOnQuit") {
            EXPECT_EQ(row.defaultValue, SettingsDefaultValue::boolean(false));
            EXPECT_FALSE(row.registeredOnIOS || row.registeredOnMacOS);
        }
    }
}

TEST(SettingsKeyContract, MacRegistrationHoldsExactlyTheTypedDefaults) {
    // Typed in full instead of being derived from the table, so a changed default, a wrong kind or
    // an extra key fails here. The 21 entries match the macOS count above.
    const Dictionary expected{
        {"prevNextMode", Value("smart")},
        {"resumeOnLaunch", Value("lastState")},
        {"autoReconnect", Value(true)},
        {"streamFallback", Value(false)},
        {"stopOtherDevicesOnPlay", Value(false)},
        {"appleMusicLookup", Value(true)},
        {"preferredSongService", Value("appleMusic")},
        {"bufferingMode", Value("automatic")},
        {"manualWifiBuffer", Value(false)},
        {"wifiBuffer", Value(2.0)},
        {"showNowPlaying", Value(true)},
        {"diagnosticsLogging", Value(false)},
        {"recentStationsEnabled", Value(false)},
        {"songHistoryEnabled", Value(true)},
        {"songHistoryRetentionDays", Value(365)},
        {"songHistoryLastPruneCutoff", Value(0.0)},
        {"songHistoryLastPruneRetentionDays", Value(0)},
        {"launchAtLogin", Value(false)},
        {"macPlayerVolume", Value(1.0)},
        {"catalogSearchable", Value(true)},
        {"useExperimentalEngine", Value(true)},
    };
    // Value equality compares kinds: 2.0 must be a double, 365 an integer.
    EXPECT_EQ(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS), expected);
}

TEST(SettingsKeyContract, BridgedAndBackedUpKeySets) {
    // The two songHistoryLastPrune keys are bridged but not backed up, while keys such as
    // launchAtLogin and macPlayerVolume are backed up but not bridged, so neither set can be
    // derived from the other.
    const std::set<std::string> bridged{
        "prevNextMode", "autoReconnect", "streamFallback", "stopOtherDevicesOnPlay", "appleMusicLookup",
        "bufferingMode", "manualWifiBuffer", "wifiBuffer", "manualCellularBuffer", "cellularBuffer", "showNowPlaying",
        "recentStationsEnabled", "songHistoryEnabled", "songHistoryRetentionDays", "songHistoryLastPruneCutoff",
        "songHistoryLastPruneRetentionDays"};
    EXPECT_EQ(SettingsKeyContract::iCloudBridgedKeys(), bridged);

    const std::set<std::string> backedUp{
        "appTheme", "prevNextMode", "resumeOnLaunch", "autoReconnect", "streamFallback", "stopOnBTDisconnect",
        "stopOtherDevicesOnPlay", "appleMusicLookup", "preferredSongService", "bufferingMode", "manualWifiBuffer",
        "wifiBuffer", "manualCellularBuffer", "cellularBuffer", "showNowPlaying", "startScreen",
        "recentStationsEnabled", "songHistoryEnabled", "songHistoryRetentionDays", "launchAtLogin", "macPlayerVolume"};
    EXPECT_EQ(SettingsKeyContract::backupKeys(), backedUp);
}

TEST(SettingsKeyContract, DefaultValuesCompareByCaseAndPayload) {
    EXPECT_EQ(SettingsDefaultValue::integer(1), SettingsDefaultValue::integer(1));
    // The same number in another kind is a different default: integer 1 equals neither real 1.0
    // nor boolean true.
    EXPECT_NE(SettingsDefaultValue::integer(1), SettingsDefaultValue::real(1.0));
    EXPECT_NE(SettingsDefaultValue::integer(1), SettingsDefaultValue::boolean(true));
    EXPECT_NE(SettingsDefaultValue::real(NAN), SettingsDefaultValue::real(NAN));
    EXPECT_TRUE(SettingsDefaultValue::real(2.0).boxed().isReal());
    EXPECT_TRUE(SettingsDefaultValue::integer(2).boxed().isInteger());
}

TEST(BufferingModeText, MatchesExactlyTheFiveStoredTexts) {
    for (auto mode : {BufferingMode::aggressive, BufferingMode::standard, BufferingMode::relaxed, BufferingMode::manual,
                      BufferingMode::automatic})
        EXPECT_EQ(bufferingModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(BufferingMode::relaxed), "relaxed");
    // Matching is exact: no change of case, no trimming, and the empty text is not a mode.
    for (const char* other : {"Aggressive", "AUTOMATIC", " manual", "", "fast"})
        EXPECT_FALSE(bufferingModeFromRawValue(other)) << other;
}

TEST_F(SettingsTableTest, ReadBufferingModeWithItsLegacyFallback) {
    struct Case {
        std::optional<Value> mode;
        std::optional<Value> manualWifi;
        std::optional<Value> manualCellular;
        BufferingMode expected;
    };
    // Traces the order of the fallbacks. A known text wins over the flags, as aggressive does with
    // the Wi-Fi flag set. An unknown text such as bogus hands over to the flags, where either one
    // being true gives manual, and neither gives automatic. Standard is a known text, yet it reads
    // as automatic here, and the Wi-Fi flag does not turn it into manual.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, BufferingMode::automatic},  // the registered "automatic"
        {Value("aggressive"), Value(true), std::nullopt, BufferingMode::aggressive},
        {Value("relaxed"), std::nullopt, std::nullopt, BufferingMode::relaxed},
        {Value("manual"), std::nullopt, std::nullopt, BufferingMode::manual},
        {Value("standard"), Value(true), std::nullopt, BufferingMode::automatic},
        {Value("Aggressive"), std::nullopt, std::nullopt, BufferingMode::automatic},
        {Value("Aggressive"), Value(true), std::nullopt, BufferingMode::manual},
        {Value("bogus"), Value(false), Value(true), BufferingMode::manual},
        // A stored number is not text: it is ignored and the registered text applies.
        {Value(1), std::nullopt, Value(true), BufferingMode::automatic},
        {Value("bogus"), Value(1), Value(1), BufferingMode::automatic},  // nor a boolean
    };
    for (const auto& c : cases) {
        // All three keys are written or removed for each case, because the loop shares one store
        // and a leftover flag from an earlier row would change the result.
        for (const auto& [key, value] : {std::pair{"bufferingMode", c.mode}, std::pair{"manualWifiBuffer", c.manualWifi},
                                         std::pair{"manualCellularBuffer", c.manualCellular}}) {
            if (value) {
                defaults.set(key, *value);
            } else {
                defaults.remove(key);
            }
        }
        EXPECT_EQ(readBufferingMode(defaults), c.expected)
            << (c.mode && c.mode->asString() ? *c.mode->asString() : "(not text)");
    }
}

TEST(SettingsAccessorsUnregistered, BufferingModeFallsBackByLegacyFlagsBeforeRegistration) {
    // With nothing registered there is no mode text at all, so the flags decide straight away:
    // none set gives automatic, the cellular flag gives manual.
    SettingsStore defaults(testSettingsFile());
    EXPECT_EQ(readBufferingMode(defaults), BufferingMode::automatic);
    defaults.set("manualWifiBuffer", Value(false));
    defaults.set("manualCellularBuffer", Value(true));
    EXPECT_EQ(readBufferingMode(defaults), BufferingMode::manual);
}

TEST_F(SettingsTableTest, WriteBufferingModeStoresItsText) {
    // Relaxed differs from the registered automatic, so the read below cannot succeed by way of
    // the default.
    writeBufferingMode(BufferingMode::relaxed, defaults);
    EXPECT_EQ(defaults.storedObject("bufferingMode"), Value("relaxed"));
    EXPECT_EQ(readBufferingMode(defaults), BufferingMode::relaxed);
}

TEST_F(SettingsTableTest, PlayerVolumeIsANumberWithinZeroAndOne) {
    EXPECT_EQ(readMacPlayerVolume(defaults), 1.0);
    // Numbers are clamped to the range, so 1.7 gives 1.0 and minus infinity gives 0.0. NaN cannot
    // be clamped, as ordering comparisons with it are false, and takes the default 1.0. The
    // integer 0 is accepted as a number, while the text 0.5 and the boolean false are not and also
    // give 1.0.
    const std::pair<Value, double> cases[] = {
        {Value(0.25), 0.25},  {Value(1.7), 1.0},           {Value(-0.5), 0.0},
        {Value(NAN), 1.0},    {Value(INFINITY), 1.0},      {Value(-INFINITY), 0.0},
        {Value(0), 0.0},      {Value("0.5"), 1.0},         {Value(false), 1.0},
    };
    for (const auto& [stored, expected] : cases) {
        defaults.set("macPlayerVolume", stored);
        EXPECT_EQ(readMacPlayerVolume(defaults), expected) << static_cast<int>(stored.type());
    }
    // The suffix names another file, so this store has neither the fixture's values nor its
    // defaults, and the 1.0 comes from the accessor.
    SettingsStore unregistered(testSettingsFile().string() + ".bare");
    EXPECT_EQ(readMacPlayerVolume(unregistered), 1.0);
}

TEST_F(SettingsTableTest, EngineChoiceDefaultsToTheCustomEngine) {
    EXPECT_TRUE(readUseExperimentalEngine(defaults));
    writeUseExperimentalEngine(false, defaults);
    EXPECT_EQ(defaults.storedObject("useExperimentalEngine"), Value(false));
    EXPECT_FALSE(readUseExperimentalEngine(defaults));
    defaults.remove("useExperimentalEngine");
    EXPECT_TRUE(readUseExperimentalEngine(defaults));
    defaults.set("useExperimentalEngine", Value(0));  // a number is no boolean
    EXPECT_TRUE(readUseExperimentalEngine(defaults));

    SettingsStore unregistered(testSettingsFile().string() + ".bare");
    EXPECT_TRUE(readUseExperimentalEngine(unregistered));
}

TEST(MacPanelTabs, VisibleTabsFollowTheTwoSettings) {
    using T = MacPanelTab;
    // Favorites and catalog are visible with both settings off; recent and history are inserted
    // between them in a fixed order.
    EXPECT_EQ(visiblePanelTabs(false, false), (std::vector<T>{T::favorites, T::catalog}));
    EXPECT_EQ(visiblePanelTabs(true, false), (std::vector<T>{T::favorites, T::recent, T::catalog}));
    EXPECT_EQ(visiblePanelTabs(false, true), (std::vector<T>{T::favorites, T::history, T::catalog}));
    EXPECT_EQ(visiblePanelTabs(true, true), (std::vector<T>{T::favorites, T::recent, T::history, T::catalog}));

    struct Case {
        T tab;
        bool recent, history;
        T expected;
    };
    // A hidden tab falls back to favorites, not to its neighbour: recent with its setting off
    // gives favorites even though history is visible.
    const Case cases[] = {
        {T::history, true, false, T::favorites}, {T::catalog, false, false, T::catalog},
        {T::recent, false, true, T::favorites},  {T::recent, true, false, T::recent},
        {T::history, false, true, T::history},   {T::favorites, false, false, T::favorites},
    };
    for (const auto& c : cases) EXPECT_EQ(validatedPanelTab(c.tab, c.recent, c.history), c.expected);
}

TEST(MacPanelTabs, RawValuesArePositions) {
    for (int raw = 0; raw < 4; ++raw) {
        ASSERT_TRUE(macPanelTabFromRawValue(raw));
        EXPECT_EQ(static_cast<int>(*macPanelTabFromRawValue(raw)), raw);
        // The list of all tabs is indexed by raw value, so its order and the enumerator numbers
        // have to change together.
        EXPECT_EQ(kAllMacPanelTabs[static_cast<size_t>(raw)], *macPanelTabFromRawValue(raw));
    }
    EXPECT_FALSE(macPanelTabFromRawValue(-1));
    EXPECT_FALSE(macPanelTabFromRawValue(4));
}
