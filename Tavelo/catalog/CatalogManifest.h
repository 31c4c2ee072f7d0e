#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::catalog {

// "release.json" of the catalog download endpoint.
struct CatalogManifest {
    struct Entry {
        std::string name;    // archive file name inside the endpoint folder
        std::string sha256;  // hex digest of the archive as downloaded
        std::int64_t sizeBytes = 0;
        bool searchable = true;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Channel {
        std::string name;
        std::string catalog;
    };

    std::string timestamp;
    Entry curatedPacked;
    Entry curatedUnpacked;
    Entry fullPacked;
    Entry fullUnpacked;
    std::vector<Channel> channels;

    // The first "release" channel's entry; curatedPacked without one or for an unknown name.
    const Entry& selectEntry() const;
};

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Nothing (and why) unless every required key is there with its type.
std::optional<CatalogManifest> parseCatalogManifest(std::string_view json, std::string* error = nullptr);

// The archive's URL: the endpoint folder, the entry's name as one percent-encoded
// path segment, "?v=" and the digest. Nothing when the name is not one plain
// segment (empty, "." or "..", a slash, a backslash or a control character).
std::optional<std::string> catalogArchiveURL(std::string_view endpoint, const CatalogManifest::Entry& entry);

}  // namespace tavelo::catalog
