#pragma once

#include <cstddef>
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
// folder skip such names.
inline constexpr const char* kAtomicTempPrefix = ".tmp-";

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
