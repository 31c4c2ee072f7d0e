#pragma once

#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavelo {

// One backed-up setting: a boolean, integer, double or text.
struct BackupValue {
    std::variant<bool, std::int64_t, double, std::string> payload;

    friend bool operator==(const BackupValue&, const BackupValue&) = default;
};

// One favorite as a backup carries it, with its logo bytes in base64.
struct StationBackup {
    Uuid id;
    std::string name;
    std::string streamURL;
    std::optional<std::vector<FavoriteStationStream>> catalogStreams;
    std::optional<std::string> selectedCatalogStreamURL;  // read, never written
    std::optional<std::string> faviconURL;
    std::optional<std::string> faviconBase64;
    std::optional<std::int64_t> wifiBuffer;
    std::optional<std::int64_t> cellularBuffer;
    std::optional<std::int64_t> warmupAttempts;
    std::optional<double> warmupDelaySeconds;
    std::optional<double> volumeOffset;
    std::optional<bool> fromCatalog;
    std::optional<bool> excludeFromQuickActions;
    std::optional<std::int64_t> warmupCooldownMinutes;
    std::optional<bool> excludeFromHistory;
    std::optional<bool> autoShazam;

    friend bool operator==(const StationBackup&, const StationBackup&) = default;
};

// The document inside a backup file.
struct Backup {
    static constexpr std::int64_t kCurrentVersion = 2;

    std::int64_t version = kCurrentVersion;
    std::string date;        // ISO 8601, UTC
    std::string deviceType;  // "macos", "linux", ...
    std::vector<StationBackup> stations;
    std::map<std::string, BackupValue> settings;

    friend bool operator==(const Backup&, const Backup&) = default;

    // Pretty-printed JSON with sorted keys.
    std::string encode() const;
    // Throws JsonDecodingError for text that is no valid document.
    static Backup decode(std::string_view json);
};

nlohmann::json backupValueToJson(const BackupValue& value);
// Throws JsonDecodingError ("Unsupported backup value") for null, arrays and objects.
BackupValue backupValueFromJson(const nlohmann::json& value);

}  // namespace tavelo
