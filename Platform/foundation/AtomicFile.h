#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavelo::foundation {

// Replaces the file's content so that, whatever happens to the process or the
// machine, the path holds either the old bytes or the new ones: a temporary
// file in the same folder is written and synced, renamed over the path, and the
// folder is synced. On failure the temporary file is removed, the old file is
// untouched, and error (when given) says why.
//
// With `accept`, the synced temporary file is shown to it before the rename; a
// reason it returns refuses the file: it is removed and the reason is the error.
using TempFileCheck = std::function<std::optional<std::string>(const std::filesystem::path& temp)>;
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600,
                         std::string* error = nullptr, const TempFileCheck& accept = {});

// Prefix of the temporary files writeFileAtomically leaves behind only when
// the process dies mid-write ("<prefix><file name>-XXXXXX"); readers of a
// folder skip such names. The writer holds an exclusive flock on its temporary
// file until it is renamed or gone.
inline constexpr const char* kAtomicTempPrefix = ".tmp-";

// Whether a name is one writeFileAtomically gives its temporary files:
// ".tmp-" + the target's name + "-" + six letters or digits.
bool isAtomicTempName(std::string_view name);

struct StaleTempSweep {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

// Removes from `folder` (not below it) the regular files of this user whose
// name `isTemp` accepts, last changed before `olderThan`, that no live writer
// holds locked. Never follows a symbolic link: a linked folder or entry is left
// alone. Missing folders are fine.
StaleTempSweep removeStaleTempFiles(const std::filesystem::path& folder, std::chrono::system_clock::time_point olderThan,
                                    const std::function<bool(std::string_view name)>& isTemp);

struct FileReadResult {
    enum class Status { ok, missing, tooLarge, notRegular, failed };
    Status status = Status::failed;
    std::string bytes;
    std::string error;
};

// Reads a whole regular file of at most maxBytes. With noFollow a symbolic
// link is refused (status notRegular).
FileReadResult readFileLimited(const std::filesystem::path& path, std::size_t maxBytes, bool noFollow = false);

}  // namespace tavelo::foundation
