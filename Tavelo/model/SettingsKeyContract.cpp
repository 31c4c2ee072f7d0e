/*
 * Builds the table of settings and derives from it the defaults to register, the keys to back up
 * and the keys to mirror to the cloud. The rows are built once, on first use, and the other
 * methods filter them afresh on each call. Sync, backup and registration are separate columns, so
 * changing one leaves the others as they are.
 */
#include "Tavelo/model/SettingsKeyContract.h"

namespace tavelo {

// The visitor sees the payload's actual type, so integer(0) is boxed from a 64-bit integer and
// real(0.0) from a double. A new alternative in the variant needs a matching Value constructor.
foundation::Value SettingsDefaultValue::boxed() const {
    return std::visit([](const auto& v) { return foundation::Value(v); }, payload);
}

namespace {

using Sync = SettingsSyncPolicy;
using Backup = SettingsBackupPolicy;
using Default = SettingsDefaultValue;

// Short aliases keep each table row on one line.
constexpr Sync L = Sync::localOnly;
constexpr Sync B = Sync::iCloudUserDefaultsBridge;
constexpr Backup In = Backup::included;
constexpr Backup Out = Backup::excluded;

// Rows are filled by position, in the field order of SettingsKeyContract. The last two booleans
// are iOS then macOS, and swapping them still compiles. For example, the cellularBuffer row has
// default 8.0, is bridged and backed up, and is registered on iOS only. A new setting needs a
// constant in settingsKey as well as a row here.
std::vector<SettingsKeyContract> makeTable() {
    namespace k = settingsKey;
    // Marks a row with no default, which registrationDefaults skips whatever its platform flags
    // say.
    const std::optional<Default> none;
    // key, default, sync, backup, registered on iOS, registered on macOS
    return {
        {k::appTheme, Default::string("dark"), L, In, true, false},
        {k::prevNextMode, Default::string("smart"), B, In, true, true},
        {k::resumeOnLaunch, Default::string("lastState"), L, In, true, true},
        {k::autoReconnect, Default::boolean(true), B, In, true, true},
        {k::streamFallback, Default::boolean(false), B, In, true, true},
        {k::stopOnBTDisconnect, Default::boolean(true), L, In, true, false},
        {k::stopOtherDevicesOnPlay, Default::boolean(false), B, In, true, true},
        {k::appleMusicLookup, Default::boolean(true), B, In, true, true},
        {k::preferredSongService, Default::string("appleMusic"), L, In, true, true},
        {k::bufferingMode, Default::string("automatic"), B, In, true, true},
        {k::manualWifiBuffer, Default::boolean(false), B, In, true, true},
        {k::wifiBuffer, Default::real(2.0), B, In, true, true},
        {k::manualCellularBuffer, Default::boolean(false), B, In, true, false},
        {k::cellularBuffer, Default::real(8.0), B, In, true, false},
        {k::showNowPlaying, Default::boolean(true), B, In, true, true},
        {k::startScreen, Default::string("last"), L, In, true, false},
        {k::selectedTab, Default::integer(0), L, Out, true, false},
        {k::lastTab, Default::integer(0), L, Out, true, false},
        {k::lastPlayerOpen, Default::boolean(false), L, Out, true, false},
        {k::diagnosticsLogging, Default::boolean(false), L, Out, true, true},
        {k::ipadSection, Default::string("favorites"), L, Out, true, false},
        {k::recentStationsEnabled, Default::boolean(false), B, In, true, true},
        {k::songHistoryEnabled, Default::boolean(true), B, In, true, true},
        {k::songHistoryRetentionDays, Default::integer(365), B, In, true, true},
        {k::songHistoryLastPruneCutoff, Default::real(0.0), B, Out, true, true},
        {k::songHistoryLastPruneRetentionDays, Default::integer(0), B, Out, true, true},
        {k::songHistoryBackgroundPruneAt, none, L, Out, false, false},
        {k::launchAtLogin, Default::boolean(false), L, In, false, true},
        {k::macPlayerVolume, Default::real(1.0), L, In, false, true},
        {k::watchStandaloneMode, Default::boolean(false), L, Out, false, false},
        {k::currentStationID, none, L, Out, false, false},
        {k::wasPlayingOnQuit, Default::boolean(false), L, Out, false, false},
        {k::playbackOwnershipDeviceID, none, L, Out, false, false},
        {k::catalogTimestamp, none, L, Out, false, false},
        {k::catalogSHA, none, L, Out, false, false},
        {k::catalogLastCheckedAt, none, L, Out, false, false},
        {k::catalogLastAttemptAt, none, L, Out, false, false},
        {k::catalogSearchable, Default::boolean(true), L, Out, true, true},
        {k::catalogLastCountry, none, L, Out, false, false},
        {k::autoShazamWifiOnly, Default::boolean(false), L, Out, true, false},
        {k::useExperimentalEngine, Default::boolean(true), L, Out, true, true},
    };
}

}  // namespace

// The table lives until the process ends, so references to it and its rows can be kept.
const std::vector<SettingsKeyContract>& SettingsKeyContract::all() {
    static const std::vector<SettingsKeyContract> table = makeTable();  // thread-safe one-time initialisation
    return table;
}

// Having a default is not enough to be registered: launchAtLogin goes to macOS only, and
// watchStandaloneMode, with both flags false, goes to neither platform.
foundation::Dictionary SettingsKeyContract::registrationDefaults(SettingsPlatform platform) {
    foundation::Dictionary defaults;
    for (const auto& row : all()) {
        if (!row.defaultValue) continue;
        const bool registered = platform == SettingsPlatform::macOS ? row.registeredOnMacOS : row.registeredOnIOS;
        if (!registered) continue;
        // Keys must be unique in the table; a repeated key would silently keep the later row's
        // default.
        defaults[row.key] = row.defaultValue->boxed();
    }
    return defaults;
}

// Backup does not follow sync: launchAtLogin is local but backed up, while
// songHistoryLastPruneCutoff is bridged but left out.
std::set<std::string> SettingsKeyContract::backupKeys() {
    std::set<std::string> keys;
    for (const auto& row : all())
        if (row.backup == SettingsBackupPolicy::included) keys.insert(row.key);
    return keys;
}

// Tests for the bridge policy exactly, so a row marked iCloudKVStoreOnly would stay out of the
// result. No row uses that policy at present.
std::set<std::string> SettingsKeyContract::iCloudBridgedKeys() {
    std::set<std::string> keys;
    for (const auto& row : all())
        if (row.sync == SettingsSyncPolicy::iCloudUserDefaultsBridge) keys.insert(row.key);
    return keys;
}

}  // namespace tavelo
