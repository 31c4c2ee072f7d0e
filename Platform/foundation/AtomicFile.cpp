/*
 * Replaces whole files through a temporary sibling and a rename, reads whole files under a size
 * limit, and sweeps up temporary files that a dead writer left behind. The writer and the sweep
 * are tied together by two things: the name pattern that isAtomicTempName recognises, and an flock
 * taken on the temporary file. The functions share no state in memory; each opens its own
 * descriptors and closes them before it returns.
 */
#include "Platform/foundation/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelo::foundation {

namespace fs = std::filesystem;

namespace {

// Call it straight after the failed call: errno holds the cause only until another library call
// overwrites it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// write may take fewer bytes than offered, so the loop drops what was taken and goes on: of 10
// bytes with 4 accepted, 6 remain. Empty input succeeds without a write. On false, errno still
// describes the failure for the caller.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode, std::string* error,
                         const TempFileCheck& accept) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    // A bare name such as "a.json" has no parent path. The temporary file must sit in the target's
    // own folder, because rename cannot cross file systems.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // For "a.json" this is ".tmp-a.json-XXXXXX". mkostemp replaces the six X in place, so from
    // then on temp holds the real name.
    std::string temp = (folder / (std::string(kAtomicTempPrefix) + path.filename().string() + "-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(systemError("cannot create a temporary file in " + folder.string()));
    // Tells a start-up sweep that this file is being written (the lock ends with the process).
    ::flock(fd, LOCK_EX | LOCK_NB);

    bool ok = writeAll(fd, bytes);
    // The text is built here, before the later calls can overwrite errno.
    std::string message = ok ? std::string() : systemError("cannot write " + temp);
    // mkostemp creates the file with mode 0600; fchmod sets the requested mode exactly, without
    // the umask.
    if (ok && ::fchmod(fd, mode) != 0) {
        ok = false;
        message = systemError("cannot set the mode of " + temp);
    }
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        message = systemError("cannot sync " + temp);
    }
    // Closes even after a failure so that the descriptor does not leak; testing ok keeps the first
    // error's message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        message = systemError("cannot close " + temp);
    }
    if (ok && accept) {
        if (auto refusal = accept(fs::path(temp))) {
            ok = false;
            message = std::move(*refusal);
        }
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        message = systemError("cannot rename " + temp + " to " + path.string());
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(message);
    }
    // The rename is durable only once the folder itself is synced.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so the outcome of this step does not change the result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool isAtomicTempName(std::string_view name) {
    const std::string_view prefix = kAtomicTempPrefix;
    constexpr std::size_t kSuffix = 6;  // mkostemp's XXXXXX
    // Prefix (5), at least one character of the target's name, the dash, and the suffix (6) make
    // 13: ".tmp-a-AbC123" is the shortest match.
    if (name.size() < prefix.size() + 2 + kSuffix || !name.starts_with(prefix)) return false;
    if (name[name.size() - kSuffix - 1] != '-') return false;
    for (char c : name.substr(name.size() - kSuffix))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Each entry passes the checks in order of cost: name, then stat, then open and lock. One that
// fails a check is skipped and the sweep goes on.
StaleTempSweep removeStaleTempFiles(const fs::path& folder, std::chrono::system_clock::time_point olderThan,
                                    const std::function<bool(std::string_view name)>& isTemp) {
    StaleTempSweep sweep;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return sweep;
    // On success the DIR owns dirFd and closedir closes it; an explicit close belongs to the
    // failure path alone.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return sweep;
    }
    const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(olderThan.time_since_epoch()).count();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !isTemp(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // A file changed exactly at olderThan is kept.
        if (st.st_uid != user || changed >= before) continue;
        // O_NONBLOCK keeps the open from hanging if the entry has become a FIFO since the stat.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // A writer still at work holds its lock; the same file must be the one unlinked.
        const bool idle = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (idle && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++sweep.files;
            sweep.bytes += std::uintmax_t(st.st_size);
        }
        ::close(fd);
    }
    ::closedir(dir);
    return sweep;
}

FileReadResult readFileLimited(const fs::path& path, std::size_t maxBytes, bool noFollow) {
    FileReadResult result;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type can be
    // checked.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (noFollow) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // Other open errors keep the default status, failed.
        if (errno == ENOENT) {
            result.status = FileReadResult::Status::missing;
        } else if (errno == ELOOP) {
            result.status = FileReadResult::Status::notRegular;
        }
        result.error = systemError("cannot open " + path.string());
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = FileReadResult::Status::notRegular;
        result.error = "not a regular file: " + path.string();
        return result;
    }
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        result.status = FileReadResult::Status::tooLarge;
        result.error = "file too large: " + path.string();
        return result;
    }
    // Collected in a local, so a read error or an overrun returns no partial content.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = systemError("cannot read " + path.string());
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        // The file may grow after fstat; the limit holds for what is read.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            result.status = FileReadResult::Status::tooLarge;
            result.error = "file too large: " + path.string();
            return result;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    result.status = FileReadResult::Status::ok;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace tavelo::foundation
