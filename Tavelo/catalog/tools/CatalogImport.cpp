#include "Tavelo/catalog/tools/CatalogImport.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/text/Unicode.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace tavelo::catalog {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxInputBytes = 1024u * 1024u * 1024u;
constexpr std::size_t kMaxFieldBytes = 4096;

std::optional<std::string> field(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    const std::string& value = it->get_ref<const std::string&>();
    if (value.size() > kMaxFieldBytes) return std::nullopt;
    return std::string(text::trimmed(value));
}

std::vector<std::string> listField(const nlohmann::json& row, const char* key) {
    std::vector<std::string> items;
    const std::string value = field(row, key).value_or("");
    for (std::string_view piece : text::splitBy(value, [](char32_t c) { return c == U','; })) {
        std::string item(text::trimmed(piece));
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

bool isHttpURL(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::optional<CatalogSourceStation> stationFrom(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    CatalogSourceStation s;
    auto uuid = field(row, "stationuuid");
    auto name = field(row, "name");
    auto url = field(row, "url_resolved");
    if (!url || url->empty()) url = field(row, "url");
    if (!uuid || uuid->empty() || !name || name->empty() || !url || !isHttpURL(*url)) return std::nullopt;
    s.stationuuid = text::lowercased(*uuid);
    s.name = *name;
    s.streamURL = *url;
    s.logo = field(row, "favicon").value_or("");
    std::string code = field(row, "countrycode").value_or("");
    const bool twoLetters = code.size() == 2 && std::isalpha(static_cast<unsigned char>(code[0])) &&
                            std::isalpha(static_cast<unsigned char>(code[1]));
    s.countryCode = twoLetters ? std::string{static_cast<char>(std::toupper(code[0])), static_cast<char>(std::toupper(code[1]))} : "";
    s.tags = listField(row, "tags");
    s.languages = listField(row, "language");
    s.codec = field(row, "codec").value_or("");
    if (auto it = row.find("bitrate"); it != row.end()) {
        if (auto bitrate = foundation::jsonInteger(*it); bitrate && *bitrate > 0) s.bitrate = *bitrate;
    }
    return s;
}

}  // namespace

std::optional<CatalogImport> importStationDirectory(std::string_view json, std::string* error) {
    auto parsed = foundation::parseJson(json, kMaxInputBytes, 16);
    if (!parsed || !parsed->is_array()) {
        if (error) *error = "not a JSON array of stations";
        return std::nullopt;
    }
    CatalogImport result;
    std::set<std::string> seen;
    for (const auto& row : *parsed) {
        auto station = stationFrom(row);
        if (!station || !seen.insert(station->stationuuid).second) {
            ++result.skipped;
            continue;
        }
        result.stations.push_back(std::move(*station));
    }
    return result;
}

int runCatalogTool(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3 || arguments[0] != "build") {
        std::fprintf(stderr, "usage: tavelo-catalog build STATIONS.json OUTDIR\n");
        return 2;
    }
    const fs::path input = arguments[1];
    const fs::path outDir = arguments[2];
    auto file = foundation::readFileLimited(input, kMaxInputBytes);
    if (file.status != foundation::FileReadResult::Status::ok) {
        std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), file.error.c_str());
        return 1;
    }
    std::string error;
    auto imported = importStationDirectory(file.bytes, &error);
    if (!imported) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // The database is built beside the output first, so a failure writes nothing there.
    std::error_code ec;
    const fs::path scratch = fs::temp_directory_path(ec) / ("tavelo-catalog-" + std::to_string(::getpid()) + ".db");
    const bool written = writeCatalogDatabase(scratch, imported->stations, {}, &error);
    auto database = written ? foundation::readFileLimited(scratch, kMaxInputBytes) : foundation::FileReadResult{};
    fs::remove(scratch, ec);
    if (!written || database.status != foundation::FileReadResult::Status::ok) {
        std::fprintf(stderr, "cannot build the catalog: %s%s\n", error.c_str(), database.error.c_str());
        return 1;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    auto release = makeCatalogRelease(database.bytes, stamp, &error);
    if (!release) {
        std::fprintf(stderr, "cannot compress the catalog: %s\n", error.c_str());
        return 1;
    }
    fs::create_directories(outDir, ec);
    if (!foundation::writeFileAtomically(outDir / "catalog.db", database.bytes, 0644, &error) ||
        !foundation::writeFileAtomically(outDir / release->archiveName, release->archive, 0644, &error) ||
        !foundation::writeFileAtomically(outDir / "release.json", release->manifestJson, 0644, &error)) {
        std::fprintf(stderr, "cannot write to %s: %s\n", outDir.c_str(), error.c_str());
        return 1;
    }
    std::printf("%zu stations, %zu rows skipped; published %s\n", imported->stations.size(), imported->skipped,
                release->archiveName.c_str());
    return 0;
}

}  // namespace tavelo::catalog
