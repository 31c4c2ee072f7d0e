#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace tavelo::foundation {

// The XDG base directories, read from the environment at each call. A variable
// that is unset, empty or not an absolute path falls back to the standard
// default under the home folder.
namespace xdg {

std::filesystem::path homeDirectory();    // $HOME, else the password database entry
std::filesystem::path configHome();       // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path dataHome();         // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path cacheHome();        // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path stateHome();        // $XDG_STATE_HOME, else ~/.local/state
// $XDG_RUNTIME_DIR when it is an absolute path; otherwise a private folder
// "tavelo-runtime-<uid>" (0700) in the system's temporary folder, refused when
// it exists but is not ours or is open to others.
std::optional<std::filesystem::path> runtimeDirectory();

}  // namespace xdg

// The application's folders, "tavelo" under each base directory.
namespace appdirs {

inline constexpr const char* kFolderName = "tavelo";

std::filesystem::path configDirectory();            // $XDG_CONFIG_HOME/tavelo
std::filesystem::path settingsFile();               // $XDG_CONFIG_HOME/tavelo/settings.json
std::filesystem::path applicationSupportDirectory();  // $XDG_DATA_HOME/tavelo
std::filesystem::path cachesDirectory();            // $XDG_CACHE_HOME/tavelo
std::filesystem::path sharedContainerDirectory();   // $XDG_DATA_HOME/tavelo/shared (0700)
std::filesystem::path defaultCloudStoreDirectory(); // $XDG_DATA_HOME/tavelo/cloud (0700)

}  // namespace appdirs

// Creates the folder and its missing parents. A folder this call creates gets
// mode; with enforceMode an existing folder is set to mode as well. False (and
// a log line) when the path cannot be made a folder.
bool ensureDirectory(const std::filesystem::path& path, mode_t mode = 0700, bool enforceMode = false);

}  // namespace tavelo::foundation
