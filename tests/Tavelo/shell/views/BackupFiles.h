#pragma once
// Backup files in the test's HOME, for a restore to pick.

#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/BackupService.h"

#include "Platform/compression/Lzfse.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tavelo::test {

// `bytes` as the file `name` in HOME; its path.
inline std::filesystem::path homeFile(const std::string& name, const BackupService::Bytes& bytes) {
    const auto path = std::filesystem::path(std::getenv("HOME")) / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A sealed backup of version 3, which this build refuses, as a file in HOME.
inline std::optional<std::filesystem::path> version3BackupFile() {
    Backup backup;
    backup.version = 3;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = "linux";
    const auto file = BackupService::fileOf(backup);
    if (!file) return std::nullopt;
    return homeFile("version3.tavelobackup", *file);
}

// A sealed backup from this build of `count` stations whose names are `nameBytes`
// long, with the setting "streamFallback" on, as a file in HOME.
inline std::optional<std::filesystem::path> hugeNamesBackupFile(int count, std::size_t nameBytes) {
    Backup backup;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = BackupService::kDeviceType;
    for (int i = 0; i < count; ++i) {
        StationBackup station;
        station.id = Uuid::random();
        station.name = std::string(nameBytes, static_cast<char>('A' + i % 26));
        station.streamURL = "http://127.0.0.1:1/station-" + std::to_string(i);
        backup.stations.push_back(std::move(station));
    }
    backup.settings["streamFallback"] = BackupValue{true};
    const auto file = BackupService::fileOf(backup);
    if (!file) return std::nullopt;
    return homeFile("huge-names.tavelobackup", *file);
}

// A sealed backup from this build of one station named `name`, with the
// setting "launchAtLogin" as given, its document padded with `spaces` spaces
// after the JSON, as a file in HOME.
inline std::optional<std::filesystem::path> desktopBackupFile(const std::string& name, bool launchAtLogin,
                                                              std::size_t spaces = 0) {
    Backup backup;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = BackupService::kDeviceType;
    StationBackup station;
    station.id = Uuid::random();
    station.name = name;
    station.streamURL = "http://127.0.0.1:1/restored";
    backup.stations.push_back(std::move(station));
    backup.settings["launchAtLogin"] = BackupValue{launchAtLogin};
    const std::string document = backup.encode() + std::string(spaces, ' ');
    const auto compressed =
        compression::lzfseEncode(std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
    if (!compressed.ok()) return std::nullopt;
    const auto file = BackupService::seal(compressed.bytes);
    if (!file) return std::nullopt;
    return homeFile(name + ".tavelobackup", *file);
}

}  // namespace tavelo::test
