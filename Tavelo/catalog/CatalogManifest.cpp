/*
 * Reads the JSON manifest into a `CatalogManifest`, picks the archive entry to use and builds its
 * URL. Parsing is all or nothing: the small readers return false and store a message at the first
 * bad key, and the parser then returns nothing. Selection and URL building are separate steps on
 * the parsed values, so a file name is checked only when its URL is built.
 */
#include "Tavelo/catalog/CatalogManifest.h"

#include "Platform/foundation/Json.h"
#include "Platform/net/URLComponents.h"

#include <nlohmann/json.hpp>

namespace tavelo::catalog {

namespace {

// Returning false lets a reader store the message and leave in one statement; a null `error` just
// drops the text.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

bool readString(const nlohmann::json& object, const char* key, std::string& out, std::string* error) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fail(error, std::string("missing text \"") + key + "\"");
    out = it->get<std::string>();
    return true;
}

bool readEntry(const nlohmann::json& manifest, const char* key, CatalogManifest::Entry& entry, std::string* error) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_object()) return fail(error, std::string("missing entry \"") + key + "\"");
    if (!readString(*it, "name", entry.name, error) || !readString(*it, "sha256", entry.sha256, error)) return false;
    auto size = it->find("sizeBytes");
    auto sizeValue = size == it->end() ? std::nullopt : foundation::jsonInteger(*size);
    if (!sizeValue) return fail(error, std::string("missing \"sizeBytes\" in \"") + key + "\"");
    entry.sizeBytes = *sizeValue;
    // The one optional key: absent or null keeps the default of true, while a value that is not a
    // Boolean refuses the whole manifest.
    if (auto searchable = it->find("searchable"); searchable != it->end() && !searchable->is_null()) {
        auto flag = foundation::jsonBool(*searchable);
        if (!flag) return fail(error, std::string("\"searchable\" is not a Boolean in \"") + key + "\"");
        entry.searchable = *flag;
    }
    return true;
}

}  // namespace

// The first channel named "release" decides, even when its catalog name is unknown. With "beta"
// naming fullPacked, then "release" naming "other", then "release" naming fullPacked, the result
// is curatedPacked. The reference points into this manifest and must not outlive it.
const CatalogManifest::Entry& CatalogManifest::selectEntry() const {
    for (const auto& channel : channels) {
        if (channel.name != "release") continue;
        if (channel.catalog == "fullPacked") return fullPacked;
        if (channel.catalog == "fullUnpacked") return fullUnpacked;
        if (channel.catalog == "curatedUnpacked") return curatedUnpacked;
        return curatedPacked;
    }
    return curatedPacked;
}

std::optional<CatalogManifest> parseCatalogManifest(std::string_view json, std::string* error) {
    auto parsed = foundation::parseJson(json, kMaxManifestBytes, 16);
    if (!parsed || !parsed->is_object()) {
        fail(error, "the manifest is not a JSON object");
        return std::nullopt;
    }
    CatalogManifest manifest;
    // The chain stops at the first failure, so `error` keeps the message about that key and no
    // later one replaces it.
    if (!readString(*parsed, "timestamp", manifest.timestamp, error) ||
        !readEntry(*parsed, "curatedPacked", manifest.curatedPacked, error) ||
        !readEntry(*parsed, "curatedUnpacked", manifest.curatedUnpacked, error) ||
        !readEntry(*parsed, "fullPacked", manifest.fullPacked, error) ||
        !readEntry(*parsed, "fullUnpacked", manifest.fullUnpacked, error))
        return std::nullopt;
    auto channels = parsed->find("channels");
    if (channels == parsed->end() || !channels->is_array()) {
        fail(error, "missing \"channels\"");
        return std::nullopt;
    }
    // An empty array is accepted and leaves the selection at curatedPacked.
    for (const auto& item : *channels) {
        CatalogManifest::Channel channel;
        if (!item.is_object() || !readString(item, "name", channel.name, error) ||
            !readString(item, "catalog", channel.catalog, error))
            return std::nullopt;
        manifest.channels.push_back(std::move(channel));
    }
    return manifest;
}

std::optional<std::string> catalogArchiveURL(std::string_view endpoint, const CatalogManifest::Entry& entry) {
    const std::string& name = entry.name;
    // Dots stay as they are in percent-encoding, so "." and ".." would still act as folder steps
    // in the URL. The endpoint must end in a slash because the name is appended directly.
    if (name.empty() || name == "." || name == ".." || endpoint.empty() || endpoint.back() != '/') return std::nullopt;
    // Read as unsigned, bytes from 0x80 up do not count as negative and so pass the
    // control-character test; UTF-8 names are encoded below. "a b.zip" with digest "ab12" ends the
    // URL with "a%20b.zip?v=ab12".
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return std::string(endpoint) + net::percentEncoded(name, "-._~") + "?v=" + net::percentEncoded(entry.sha256, "-._~");
}

}  // namespace tavelo::catalog
