#pragma once
// The temporary files a killed run (or a killed tavelo-songcatalog) leaves in
// this program's folders, removed at the next start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tavelo {

// The folders that are this program's alone (the user's own cloud folder is
// shared with other computers and is not one of them).
std::vector<std::filesystem::path> ownTempFolders();

// Whether `name` in `folder` is one of our temporary files that no running
// process still writes: an atomic write's, a catalog download's (both the
// ".tmp-catalog.db-download…" and the older doubled ".tmp-.tmp-…" form) or a
// song catalog build's whose process is gone.
bool isOwnTempName(const std::filesystem::path& folder, std::string_view name);

struct StaleTempRemoval {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

// Removes those last changed before `started` from ownTempFolders(); logs
// what it removed.
StaleTempRemoval removeStaleTempFiles(std::chrono::system_clock::time_point started);

}  // namespace tavelo
