/*
 * Converts a JSON array of station rows into a catalog database, a compressed archive and a
 * manifest, and publishes them in an output folder. runCatalogTool drives it: the input file is
 * read under a size limit, importStationDirectory cuts it into rows with splitJsonArray and turns
 * each into a station with stationFrom, and publish builds and moves the results. Rows that are
 * unusable or repeated are counted and skipped, while broken JSON stops the import before anything
 * is written. Errors travel back as text and are printed only in runCatalogTool.
 */
#include "Tavelo/catalog/tools/CatalogImport.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/model/StringHelpers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelo::catalog {

namespace {

namespace fs = std::filesystem;

// Limits the station file and also the finished database when it is read back for compression, so
// a larger database fails the build.
constexpr std::size_t kMaxInputBytes = 1024u * 1024u * 1024u;
// Fields the program would cut as names are refused here, so a catalog row is taken whole or not at all.
constexpr std::size_t kMaxFieldBytes = kMaxNameBytes;
// The row's own brace counts as one level, so {"a":[1]} reaches depth 2. Deeper nesting than this
// rejects the whole file, not just the row, before the JSON parser sees it.
constexpr int kMaxRowDepth = 16;

// Missing, non-string and over-long values all come back as nothing, but a blank string comes back
// as an empty value, so callers test for both. The size is measured before trimming. `row` must be
// an object.
std::optional<std::string> field(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    const std::string& value = it->get_ref<const std::string&>();
    if (value.size() > kMaxFieldBytes) return std::nullopt;
    return std::string(text::trimmed(value));
}

// Empty pieces are dropped: "pop, rock,," gives pop and rock. A missing or over-long field gives
// an empty list.
std::vector<std::string> listField(const nlohmann::json& row, const char* key) {
    std::vector<std::string> items;
    const std::string value = field(row, key).value_or("");
    for (std::string_view piece : text::splitBy(value, [](char32_t c) { return c == U','; })) {
        std::string item(text::trimmed(piece));
        if (!item.empty()) items.push_back(std::move(item));
    }
    return items;
}

std::optional<CatalogSourceStation> stationFrom(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    CatalogSourceStation s;
    auto uuid = field(row, "stationuuid");
    auto name = field(row, "name");
    auto url = field(row, "url_resolved");
    // The fallback applies only when the first address is absent, over-long or blank. One that is
    // present but no web address rejects the row below without trying the other.
    if (!url || url->empty()) url = field(row, "url");
    if (!uuid || uuid->empty() || !name || name->empty() || !url || !net::isWebURL(*url)) return std::nullopt;
    // Duplicates are found by comparing this string, so lower-casing makes IDs that differ only in
    // case count as the same station.
    s.stationuuid = text::lowercased(*uuid);
    s.name = *name;
    s.streamURL = *url;
    // A logo that is no web address is left out, as readers would drop it.
    s.logo = field(row, "favicon").value_or("");
    if (!net::isWebURL(s.logo)) s.logo.clear();
    std::string code = field(row, "countrycode").value_or("");
    // Anything but two letters becomes an empty code: de is stored as DE, while DEU and D1 are
    // dropped without losing the station.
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

// fsync works on a read-only descriptor, so files and directories can share this; `flags` adds
// O_DIRECTORY for the latter.
bool syncPath(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Builds the three outputs in `staging`, then moves them into `target`: the
// archive, the database (swapped, so it can go back), and the manifest last.
int publish(const std::vector<CatalogSourceStation>& stations, const fs::path& staging, const fs::path& target,
            std::string* archiveName, std::string* error) {
    const fs::path database = staging / "catalog.db";
    // Readers take a station's stream only from the streams table when there is
    // one: a table without rows would leave every station without a stream.
    CatalogWriteOptions tables;
    tables.stationStreams =
        std::any_of(stations.begin(), stations.end(), [](const CatalogSourceStation& s) { return !s.streams.empty(); });
    if (!writeCatalogDatabase(database, stations, tables, error)) {
        *error = "cannot build the catalog: " + *error;
        return 1;
    }
    // The archive is made from the bytes of the finished file, so it holds the same database that
    // is published beside it.
    auto bytes = foundation::readFileLimited(database, kMaxInputBytes);
    if (bytes.status != foundation::FileReadResult::Status::ok) {
        *error = "cannot build the catalog: " + bytes.error;
        return 1;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    auto release = makeCatalogRelease(bytes.bytes, stamp, error);
    if (!release) {
        *error = "cannot compress the catalog: " + *error;
        return 1;
    }
    *archiveName = release->archiveName;
    const auto cannot = [&](const std::string& why) {
        *error = "cannot write to " + target.string() + ": " + why;
        return 1;
    };
    if (!foundation::writeFileAtomically(staging / release->archiveName, release->archive, 0644, error) ||
        !foundation::writeFileAtomically(staging / "release.json", release->manifestJson, 0644, error))
        return cannot(*error);
    ::chmod(database.c_str(), 0644);
    // Flushed before the move, so that after a crash the published name does not point to data
    // that never reached the disk.
    if (!syncPath(database, 0)) return cannot(std::string("catalog.db: ") + std::strerror(errno));
    // With flags 0 this is a plain rename that replaces an existing target. RENAME_EXCHANGE swaps
    // the two paths in one step and needs both to exist.
    const auto move = [](const fs::path& from, const fs::path& to, unsigned flags) {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0;
    };
    if (!move(staging / release->archiveName, target / release->archiveName, 0))
        return cannot(release->archiveName + ": " + std::strerror(errno));
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as present; a plain
    // rename would replace it with nothing left to swap back.
    const bool hadDatabase = fs::exists(fs::symlink_status(target / "catalog.db", ec));
    // After a swap the previous database sits in staging under the new one's old path, which is
    // what makes the rollback below possible.
    if (!move(database, target / "catalog.db", hadDatabase ? RENAME_EXCHANGE : 0))
        return cannot(std::string("catalog.db: ") + std::strerror(errno));
    if (!move(staging / "release.json", target / "release.json", 0)) {
        // The reason is copied first because the rollback calls can overwrite errno.
        const std::string why = std::strerror(errno);
        // The old database goes back beside the old manifest.
        if (hadDatabase) move(database, target / "catalog.db", RENAME_EXCHANGE);
        else fs::remove(target / "catalog.db", ec);
        return cannot("release.json: " + why);
    }
    // Flushing the folder itself makes the renames durable, since they are changes to the
    // directory and not to the files.
    syncPath(target, O_DIRECTORY);
    return 0;
}

}  // namespace

// Returns views into `text`, so the text must outlive them. Only strings and nesting depth are
// tracked; the elements themselves are not validated, and mismatched bracket kinds are left to the
// JSON parser. For example, [{"a":[1,2]}, 3] gives {"a":[1,2]} and 3, as the inner comma is met at
// depth 2.
std::optional<std::vector<std::string_view>> splitJsonArray(std::string_view text, int maxDepth) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && isSpace(text[at])) ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    ++at;
    std::vector<std::string_view> elements;
    skipSpace();
    // An empty array needs its own path because the loop below rejects an empty element.
    if (at < text.size() && text[at] == ']') {
        ++at;
        skipSpace();
        return at == text.size() ? std::optional(elements) : std::nullopt;
    }
    for (;;) {
        skipSpace();
        const std::size_t start = at;
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (inString) {
                // The character after a backslash is passed over, so an escaped quote does not end
                // the string.
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (++depth > maxDepth) return std::nullopt;
            } else if (c == ']' || c == '}') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        // Reached when the text ran out, perhaps inside a string, or when a brace closes at depth
        // 0, where only a comma or the array's own bracket may end an element.
        if (at >= text.size() || text[at] == '}') return std::nullopt;
        std::size_t end = at;
        while (end > start && isSpace(text[end - 1])) --end;
        // Refuses missing elements: in [1,] the second element starts right at the bracket and has
        // no length, and [1,,2] fails the same way.
        if (end == start) return std::nullopt;
        elements.push_back(text.substr(start, end - start));
        if (text[at++] == ']') break;
    }
    skipSpace();
    if (at != text.size()) return std::nullopt;
    return elements;
}

std::optional<CatalogImport> importStationDirectory(std::string_view json, std::string* error) {
    const auto fail = [error](std::string why) -> std::optional<CatalogImport> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (json.size() > kMaxInputBytes) return fail("larger than 1 GiB");
    // Each row is read on its own, so a row the JSON reader cannot hold (a number
    // out of range) is skipped like any other unusable row.
    const auto elements = splitJsonArray(json, kMaxRowDepth);
    if (!elements) return fail("not a JSON array of stations");
    CatalogImport result;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        nlohmann::json row;
        try {
            row = nlohmann::json::parse((*elements)[i].begin(), (*elements)[i].end());
        } catch (const nlohmann::json::out_of_range&) {
            // Only this exception costs a single row; other JSON errors, such as bad syntax,
            // reject the whole file below.
            ++result.skipped;
            continue;
        } catch (const nlohmann::json::exception& e) {
            return fail("not a JSON array of stations (row " + std::to_string(i + 1) + ": " + e.what() + ")");
        }
        auto station = stationFrom(row);
        // The first row with an ID wins. An unusable row never reaches the insert, so it does not
        // claim an ID that a later good row may use.
        if (!station || !seen.insert(station->stationuuid).second) {
            ++result.skipped;
            continue;
        }
        result.stations.push_back(std::move(*station));
    }
    return result;
}

// Expects the arguments without the program name. Returns 2 for wrong usage, 1 for a failure and 0
// once the catalog is published.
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
    // Everything is written into a folder beside OUTDIR, then moved in with the
    // manifest last: a failure on the way leaves the published set as it was.
    std::error_code ec;
    // A trailing slash leaves the path without a file name: data/out/ becomes data/out, so the
    // staging name and its parent come out right.
    const fs::path target = outDir.has_filename() ? outDir : outDir.parent_path();
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    fs::create_directories(target, ec);
    // For data/out this gives data/.out.tmp-XXXXXX, and mkdtemp replaces the X's in place. Renames
    // work only within one file system, which is why staging sits beside the target.
    std::string stagingTemplate = (parent / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    if (ec || !::mkdtemp(stagingTemplate.data())) {
        std::fprintf(stderr, "cannot write to %s: %s\n", outDir.c_str(),
                     ec ? ec.message().c_str() : std::strerror(errno));
        return 1;
    }
    const fs::path staging = stagingTemplate;
    std::string archiveName;
    const int status = publish(imported->stations, staging, target, &archiveName, &error);
    // Runs after success and failure alike. After a successful swap this is also what deletes the
    // previous database.
    fs::remove_all(staging, ec);
    if (status != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return status;
    }
    std::printf("%zu stations, %zu rows skipped; published %s\n", imported->stations.size(), imported->skipped,
                archiveName.c_str());
    return 0;
}
}  // namespace tavelo::catalog
