#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::catalog {

// One stream row as a catalog lists it; optional fields are written as NULL.
struct CatalogSourceStream {
    std::string streamURL;
    std::int64_t streamRank = 0;
    bool isPrimary = false;
    std::optional<std::string> source;
    std::optional<std::string> codec;
    std::optional<std::int64_t> bitrate;
    std::optional<std::string> redirectedFrom;
    std::optional<std::int64_t> playable;  // 1 playable; any other value not; NULL unchecked
    std::optional<std::string> playableStreamURL;
    std::optional<double> qualityScore;
    std::optional<std::int64_t> responseMS;
    std::optional<double> codecConfidence;
    std::optional<double> bitrateConfidence;
    std::optional<std::string> failureReason;
    std::optional<std::string> checkedAt;
    std::optional<std::string> authority;
    std::optional<std::int64_t> authorityRank;
};

// One station as the catalog stores it.
struct CatalogSourceStation {
    std::string stationuuid;  // written as given (lower-case UUID text normally)
    std::string name;
    std::string streamURL;
    std::string logo;
    std::string countryCode;  // written as given; '' when not set
    std::vector<std::string> tags;      // in the station's order
    std::vector<std::string> languages;
    bool curated = false;
    std::string codec;
    std::optional<std::int64_t> bitrate;
    std::vector<CatalogSourceStream> streams;
    // The stream check: playable (1/0/NULL) and the URL to play.
    std::optional<std::optional<std::int64_t>> qualityPlayable;
    std::string qualityStreamURL;
    // Rows of the duplicate-group table: one is_canonical value per row.
    std::vector<int> groupRows;
};

struct CatalogWriteOptions {
    bool stationGroups = true;
    bool stationTags = true;
    bool catalogTags = true;
    bool stationQuality = true;
    bool stationStreams = true;
    // A column of the stream table to leave out (a table readers must ignore).
    std::string omitStreamColumn;
    // Rows stored in result order (readers then page without sorting); else as given.
    bool resultOrder = true;
};

// Writes a new catalog database file (an existing file is replaced). False and
// error when it cannot be written.
bool writeCatalogDatabase(const std::filesystem::path& path, const std::vector<CatalogSourceStation>& stations,
                          const CatalogWriteOptions& options = {}, std::string* error = nullptr);

// The published form of a catalog: the compressed archive and its manifest.
struct CatalogRelease {
    std::string archiveName;
    std::string archive;       // LZFSE bytes
    std::string manifestJson;  // "release.json"
    std::string sha256;        // lower-case hex digest of the archive
};

// Every entry of the manifest names the one archive; the "release" channel picks
// the default entry.
std::optional<CatalogRelease> makeCatalogRelease(const std::string& databaseBytes, const std::string& timestamp,
                                                 std::string* error = nullptr);

std::string sha256Hex(std::string_view bytes);

}  // namespace tavelo::catalog
