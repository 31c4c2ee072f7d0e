#pragma once

#include "Platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tavelo {

// The default of one setting: a boolean, integer, double or text. Equal when
// of the same case with equal payloads (a NaN equals nothing).
struct SettingsDefaultValue {
    std::variant<bool, std::int64_t, double, std::string> payload;

    static SettingsDefaultValue boolean(bool b) { return {b}; }
    static SettingsDefaultValue integer(std::int64_t i) { return {i}; }
    static SettingsDefaultValue real(double d) { return {d}; }
    static SettingsDefaultValue string(std::string s) { return {std::move(s)}; }

    // The value as the settings store holds it, of the same kind.
    foundation::Value boxed() const;

    friend bool operator==(const SettingsDefaultValue&, const SettingsDefaultValue&) = default;
};

enum class SettingsSyncPolicy {
    localOnly,                 // kept only in the local settings
    iCloudUserDefaultsBridge,  // mirrored to and from the cloud store by the settings bridge
    iCloudKVStoreOnly,         // kept only in the cloud store; the bridge leaves it alone
};

enum class SettingsBackupPolicy { excluded, included };

// Which registration column applies.
enum class SettingsPlatform { iOS, macOS };

// The column this build registers at start (the desktop one):
//   SettingsStore::standard().registerDefaults(
//       SettingsKeyContract::registrationDefaults(kRegistrationPlatform));
inline constexpr SettingsPlatform kRegistrationPlatform = SettingsPlatform::macOS;

// One row of the settings table.
struct SettingsKeyContract {
    std::string key;
    std::optional<SettingsDefaultValue> defaultValue;
    SettingsSyncPolicy sync = SettingsSyncPolicy::localOnly;
    SettingsBackupPolicy backup = SettingsBackupPolicy::excluded;
    bool registeredOnIOS = false;
    bool registeredOnMacOS = false;

    // Every setting and piece of remembered state the application keeps in the
    // settings store, in table order; built once, never changed.
    static const std::vector<SettingsKeyContract>& all();
    // The defaults to register for the platform: rows with a default whose flag
    // for that platform is set, boxed by kind.
    static foundation::Dictionary registrationDefaults(SettingsPlatform platform);
    // Keys a settings backup writes and restores.
    static std::set<std::string> backupKeys();
    // Keys the cloud settings bridge mirrors (whatever platform registers them).
    static std::set<std::string> iCloudBridgedKeys();

    friend bool operator==(const SettingsKeyContract&, const SettingsKeyContract&) = default;
};

// The keys of the table, for code that reads or writes them directly.
namespace settingsKey {
inline constexpr const char* appTheme = "appTheme";
inline constexpr const char* prevNextMode = "prevNextMode";
inline constexpr const char* resumeOnLaunch = "resumeOnLaunch";
inline constexpr const char* autoReconnect = "autoReconnect";
inline constexpr const char* streamFallback = "streamFallback";
inline constexpr const char* stopOnBTDisconnect = "stopOnBTDisconnect";
inline constexpr const char* stopOtherDevicesOnPlay = "stopOtherDevicesOnPlay";
inline constexpr const char* appleMusicLookup = "appleMusicLookup";
inline constexpr const char* preferredSongService = "preferredSongService";
inline constexpr const char* bufferingMode = "bufferingMode";
inline constexpr const char* manualWifiBuffer = "manualWifiBuffer";
inline constexpr const char* wifiBuffer = "wifiBuffer";
inline constexpr const char* manualCellularBuffer = "manualCellularBuffer";
inline constexpr const char* cellularBuffer = "cellularBuffer";
inline constexpr const char* showNowPlaying = "showNowPlaying";
inline constexpr const char* startScreen = "startScreen";
inline constexpr const char* selectedTab = "selectedTab";
inline constexpr const char* lastTab = "lastTab";
inline constexpr const char* lastPlayerOpen = "lastPlayerOpen";
inline constexpr const char* diagnosticsLogging = "diagnosticsLogging";
inline constexpr const char* ipadSection = "ipad.section";
inline constexpr const char* recentStationsEnabled = "recentStationsEnabled";
inline constexpr const char* songHistoryEnabled = "songHistoryEnabled";
inline constexpr const char* songHistoryRetentionDays = "songHistoryRetentionDays";
inline constexpr const char* songHistoryLastPruneCutoff = "songHistoryLastPruneCutoff";
inline constexpr const char* songHistoryLastPruneRetentionDays = "songHistoryLastPruneRetentionDays";
inline constexpr const char* songHistoryBackgroundPruneAt = "songHistoryBackgroundPruneAt";
inline constexpr const char* launchAtLogin = "launchAtLogin";
inline constexpr const char* macPlayerVolume = "macPlayerVolume";
inline constexpr const char* watchStandaloneMode = "watchStandaloneMode";
inline constexpr const char* currentStationID = "currentStationID";
inline constexpr const char* wasPlayingOnQuit = "wasPlayingOnQuit";
inline constexpr const char* playbackOwnershipDeviceID = "playbackOwnershipDeviceID";
inline constexpr const char* catalogTimestamp = "catalogTimestamp";
inline constexpr const char* catalogSHA = "catalogSHA";
inline constexpr const char* catalogLastCheckedAt = "catalogLastCheckedAt";
inline constexpr const char* catalogLastAttemptAt = "catalogLastAttemptAt";
inline constexpr const char* catalogSearchable = "catalogSearchable";
inline constexpr const char* catalogLastCountry = "catalogLastCountry";
inline constexpr const char* autoShazamWifiOnly = "autoShazamWifiOnly";
inline constexpr const char* useExperimentalEngine = "useExperimentalEngine";
}  // namespace settingsKey

}  // namespace tavelo
