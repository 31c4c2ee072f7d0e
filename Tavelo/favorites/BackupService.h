#pragma once

#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/runtime/Task.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavelo {

class ImageCache;

namespace foundation {
class SettingsStore;
}

// Sizes a restore accepts.
struct BackupLimits {
    std::size_t maxFileBytes = 32u << 20;
    std::size_t maxDocumentBytes = 64u << 20;  // after decompression
    std::size_t maxLogoBytes = 4u << 20;       // each logo, decoded
    // The restored favorites as saved (JSON); the settings file holds them in base64.
    std::size_t maxFavoritesBytes = 8u << 20;
};

// Where export and restore find the logos, the settings and the catalog file.
struct BackupEnvironment {
    ImageCache* imageCache = nullptr;               // the shared cache when none
    foundation::SettingsStore* settings = nullptr;  // the standard settings when none
    std::function<bool()> catalogDatabaseExists;    // the catalog file test when none
    BackupLimits limits{};
};

// Backup files: the favorites with their logos and the backed-up settings, as
// pretty JSON, LZFSE-compressed, sealed with AES-256-GCM under a key derived
// from values of the build. The seal keeps casual eyes out; it is no secret,
// so every file is read as untrusted input. Main thread; files are read and
// decoded on a worker of their own.
class BackupService {
public:
    BackupService() = delete;

    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    static constexpr std::array<std::uint8_t, 8> kMagic{0x4D, 0x56, 0x4B, 0x76, 0x31, 0x00, 0x00, 0x00};
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kOverhead = kMagic.size() + kNonceSize + kTagSize;  // 36
    // What this build writes as the kind of device.
    static constexpr const char* kDeviceType = "linux";
    static constexpr const char* kProposedFileName = "Tavelo-Backup.tavelo";

    // --- The container ---
    // The 32-byte key, derived afresh on each call; nothing when derivation fails.
    static std::optional<Bytes> backupKey();
    // magic | nonce | ciphertext | tag; nothing when sealing fails.
    static std::optional<Bytes> seal(ByteView compressedDocument);
    // The compressed document; nothing when the bytes are no container or do not open.
    static std::optional<Bytes> open(ByteView file);
    // The file of `backup`: its document compressed and sealed; nothing when a step fails.
    static std::optional<Bytes> fileOf(const Backup& backup);

    // --- Export and restore ---
    using Limits = BackupLimits;

    struct RestoreError {
        // tooManyStations: the restored favorites would not fit where they are saved.
        enum class Kind { unsupportedVersion, corruptImageData, missingRequiredFields, invalidFormat, tooManyStations };
        Kind kind = Kind::invalidFormat;
        std::int64_t version = 0;
        std::string stationName{};

        // The text shown to the user.
        std::string description() const;
        friend bool operator==(const RestoreError&, const RestoreError&) = default;
    };

    struct RestoreResult {
        std::vector<Station> stations{};
        std::string deviceType{};
        std::optional<RestoreError> error{};
        bool ok() const { return !error; }
    };

    using Environment = BackupEnvironment;

    // The bytes of a backup file of these favorites, or nothing.
    static rt::Async<std::optional<Bytes>> exportBackup(std::vector<Station> favorites, Environment environment = {});

    // The stations to replace the favorites with (the favorites themselves are
    // not touched), or the first error. Logos go into the image cache; the
    // settings are written only for a backup from a desktop build.
    static rt::Async<RestoreResult> restore(Bytes file, std::shared_ptr<StationSearchServiceProtocol> catalog,
                                            Environment environment = {});

    // A picked file of at most `maxBytes`, read on the backup worker.
    static rt::Async<foundation::FileReadResult> readFile(std::filesystem::path path, std::size_t maxBytes);

    // The document inside a file: opened when sealed, else taken as it is, then decompressed.
    static std::optional<std::string> documentText(ByteView file, const Limits& limits);
};

}  // namespace tavelo
