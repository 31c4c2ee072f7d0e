#pragma once
// Backup files in the test's HOME, for a restore to pick.

#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/BackupService.h"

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

}  // namespace tavelo::test
