#pragma once
// The manifest that `tavelo-songcatalog build` reads: a JSON array of
// {file, title, artist, artworkURL?, appleMusicURL?, webURL?, isrc?}, with
// file paths relative to the manifest.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::recognition {

struct ManifestEntry {
    std::string file;  // as written
    std::string title;
    std::string artist;
    std::optional<std::string> artworkURL;
    std::optional<std::string> appleMusicURL;
    std::optional<std::string> webURL;
    std::optional<std::string> isrc;
};

// Nothing, and `error` naming the first bad entry, when the text is no valid manifest.
std::optional<std::vector<ManifestEntry>> parseCatalogManifest(std::string_view json, std::string* error = nullptr);

}  // namespace tavelo::recognition
