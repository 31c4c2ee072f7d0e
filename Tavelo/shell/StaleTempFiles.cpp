/*
 * Sweeps this program's own folders for temporary files that no longer have a writer.
 * ownTempFolders() says where to look, isOwnTempName() decides by name, and the platform's sweep
 * applies that test along with the start time. Catalog names are accepted in the data folder
 * alone, atomic-write names in each listed folder. The counts of all sweeps are added up for one
 * log line.
 */
#include "Tavelo/shell/StaleTempFiles.h"

#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/model/AppLogging.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/recognition/SongCatalog.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>

namespace tavelo {

namespace fs = std::filesystem;

namespace {

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "<catalog>.tmp-<pid>-<random>", as writeSongCatalog names its file; only
// once that process is gone (a build may run beside the player).
bool isAbandonedSongCatalogTemp(std::string_view name) {
    const std::string prefix = fs::path(recognition::defaultCatalogPath()).filename().string() + ".tmp-";
    if (!name.starts_with(prefix)) return false;
    const std::string_view rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    // For a rest of "123-45" the dash is at 3, giving process 123 and random part 45. A second
    // dash fails the digit test, so such a name is kept.
    if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1)))
        return false;
    pid_t pid = 0;
    // Digits too large for pid_t give an error here, and the file stays.
    const auto parsed = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (parsed.ec != std::errc() || pid <= 0) return false;
    // Signal 0 sends nothing and only probes. ESRCH alone proves the process gone; EPERM means it
    // exists under another user.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The catalog download's file before it is checked and installed.
bool isCatalogDownloadTemp(std::string_view name) {
    const std::string download =
        std::string(foundation::kAtomicTempPrefix) + catalogDatabaseURL().filename().string() + "-download";
    // Equality is tested first, so a name reaching the index is longer than the prefix and the
    // index is in range.
    return name == download || (name.starts_with(download) && name[download.size()] == '-');
}

}  // namespace

std::vector<fs::path> ownTempFolders() {
    namespace dirs = foundation::appdirs;
    const fs::path shared = dirs::sharedContainerDirectory();
    return {dirs::configDirectory(),
            dirs::applicationSupportDirectory(),
            shared,
            shared / "logos",
            dirs::defaultCloudStoreDirectory(),
            dirs::cachesDirectory() / "StationImages",
            dirs::cachesDirectory() / "NowPlaying"};
}

bool isOwnTempName(const fs::path& folder, std::string_view name) {
    if (foundation::isAtomicTempName(name)) return true;
    if (folder != foundation::appdirs::applicationSupportDirectory()) return false;
    return isCatalogDownloadTemp(name) || isAbandonedSongCatalogTemp(name);
}

StaleTempRemoval removeStaleTempFiles(std::chrono::system_clock::time_point started) {
    StaleTempRemoval removed;
    for (const auto& folder : ownTempFolders()) {
        const auto sweep = foundation::removeStaleTempFiles(
            folder, started, [&folder](std::string_view name) { return isOwnTempName(folder, name); });
        removed.files += sweep.files;
        removed.bytes += sweep.bytes;
    }
    if (removed.files > 0) {
        shortcutsLogger().info("Removed temporary files an earlier run left behind: " + std::to_string(removed.files) +
                               " (" + std::to_string(removed.bytes) + " bytes)");
    }
    return removed;
}

}  // namespace tavelo
