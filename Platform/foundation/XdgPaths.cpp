/*
 * Works out where the application's folders lie and creates folders on request. The path functions
 * build on one another, from an environment variable or the home folder up to the application's
 * own subfolders, and keep nothing between calls, so a changed environment shows at the next call.
 * Apart from the fallback in runtimeDirectory they only compute paths; making a folder exist is
 * left to ensureDirectory.
 */
#include "Platform/foundation/XdgPaths.h"

#include "Platform/log/Logger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavelo::foundation {

namespace fs = std::filesystem;

namespace {

const log::Logger& pathsLogger() {
    // Never destroyed: worker threads may still log while the process exits.
    static const log::Logger& instance = *new log::Logger("foundation");
    return instance;
}

std::optional<fs::path> absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

namespace xdg {

fs::path homeDirectory() {
    if (auto home = absoluteFromEnv("HOME")) return *home;
    // The entry's strings point into this buffer, so it must live until pw_dir has been copied
    // into the returned path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves result null, so both
    // are tested. A failed lookup or a relative folder ends at "/".
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path configHome() { return absoluteFromEnv("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config"); }
fs::path dataHome() { return absoluteFromEnv("XDG_DATA_HOME").value_or(homeDirectory() / ".local/share"); }
fs::path cacheHome() { return absoluteFromEnv("XDG_CACHE_HOME").value_or(homeDirectory() / ".cache"); }
fs::path stateHome() { return absoluteFromEnv("XDG_STATE_HOME").value_or(homeDirectory() / ".local/state"); }

std::optional<fs::path> runtimeDirectory() {
    if (auto dir = absoluteFromEnv("XDG_RUNTIME_DIR")) return dir;
    const fs::path base = absoluteFromEnv("TMPDIR").value_or(fs::path("/tmp"));
    const fs::path dir = base / ("tavelo-runtime-" + std::to_string(::getuid()));
    // EEXIST is let through because the folder normally remains from an earlier call; the check
    // below then decides whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        pathsLogger().error("Cannot create runtime folder " + dir.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused even when it leads to a folder.
    // The mask 077 picks the group and other bits: 0700 passes, 0750 leaves 050 and is refused.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        pathsLogger().error("Refusing runtime folder " + dir.string() + ": not a private folder of this user");
        return std::nullopt;
    }
    return dir;
}

}  // namespace xdg

namespace appdirs {

fs::path configDirectory() { return xdg::configHome() / kFolderName; }
fs::path settingsFile() { return configDirectory() / "settings.json"; }
fs::path applicationSupportDirectory() { return xdg::dataHome() / kFolderName; }
fs::path cachesDirectory() { return xdg::cacheHome() / kFolderName; }
fs::path sharedContainerDirectory() { return applicationSupportDirectory() / "shared"; }
fs::path defaultCloudStoreDirectory() { return applicationSupportDirectory() / "cloud"; }

}  // namespace appdirs

bool ensureDirectory(const fs::path& path, mode_t mode, bool enforceMode) {
    std::error_code ec;
    // The root folder is its own parent and a bare relative name has none, so both skip this step.
    // Parents made here get the default mode; the requested one goes to the last folder alone.
    if (path.has_parent_path() && path.parent_path() != path) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            pathsLogger().error("Cannot create folder " + path.parent_path().string() + ": " + ec.message());
            return false;
        }
    }
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir applies the umask; the mode asked for is what the folder gets.
        ::chmod(path.c_str(), mode);
        return true;
    }
    if (errno != EEXIST) {
        pathsLogger().error("Cannot create folder " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder here, unlike in
    // runtimeDirectory.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        pathsLogger().error("Not a folder: " + path.string());
        return false;
    }
    // 07777 includes the set-id and sticky bits, so 02700 differs from 0700 and is reset too.
    if (enforceMode && (st.st_mode & 07777) != mode) ::chmod(path.c_str(), mode);
    return true;
}

}  // namespace tavelo::foundation
