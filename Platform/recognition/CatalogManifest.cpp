/*
 * Turns the manifest text into entries, or into a message about the first problem met. The text is
 * parsed as a whole, then the array is walked in order, and an item must pass checks on its shape,
 * field types, file and details before it joins the result. One bad entry rejects the entire
 * manifest, so the caller never gets a partial list.
 */
#include "Platform/recognition/CatalogManifest.h"

#include <nlohmann/json.hpp>

namespace tavelo::recognition {

namespace {

// "scheme:" before any slash, as in "http://…", "file:…" or "concat:…".
bool looksLikeURL(const std::string& file) {
    const auto colon = file.find(':');
    // A slash before the colon makes it a path: "a/b:c.flac" has the slash at 1 and the colon at
    // 3. With no slash, find gives npos, the largest value, so the test passes.
    if (colon == std::string::npos || colon == 0 || file.find('/') < colon) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = file[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A scheme starts with a letter, so "01:intro.flac" counts as a path and "a1:intro.flac"
        // as a URL.
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<ManifestEntry>> parseCatalogManifest(std::string_view json, std::string* error) {
    auto fail = [error](std::string why) -> std::optional<std::vector<ManifestEntry>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // The last argument turns exceptions off; a syntax error comes back as a discarded value.
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded()) return fail("the manifest is not JSON");
    if (!root.is_array()) return fail("the manifest is not a JSON array");
    std::vector<ManifestEntry> entries;
    for (std::size_t i = 0; i < root.size(); ++i) {
        const auto& item = root[i];
        const std::string where = "entry " + std::to_string(i + 1);
        if (!item.is_object()) return fail(where + ": not an object");
        auto text = [&](const char* key) -> std::optional<std::string> {
            const auto it = item.find(key);
            if (it == item.end() || it->is_null()) return std::nullopt;
            if (!it->is_string()) return std::string("\x01");  // marks a non-text value
            return it->get<std::string>();
        };
        ManifestEntry entry;
        // Types are checked before the reads below, which could otherwise store the marker as a
        // real value.
        for (const char* key : {"file", "title", "artist", "artworkURL", "appleMusicURL", "webURL", "isrc"}) {
            const auto value = text(key);
            if (value && *value == "\x01") return fail(where + ": " + key + " is not a text");
        }
        entry.file = text("file").value_or("");
        entry.title = text("title").value_or("");
        entry.artist = text("artist").value_or("");
        entry.artworkURL = text("artworkURL");
        entry.appleMusicURL = text("appleMusicURL");
        entry.webURL = text("webURL");
        entry.isrc = text("isrc");
        const std::string named = where + " (" + entry.file + ")";
        if (entry.file.empty()) return fail(where + ": no file");
        if (entry.file.find('\0') != std::string::npos) return fail(where + ": bad file name");
        if (looksLikeURL(entry.file)) return fail(named + ": file must be a local path, not a URL");
        if (auto problem = detailsProblem(entry)) return fail(named + ": " + *problem);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace tavelo::recognition
