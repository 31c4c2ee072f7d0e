/*
 * Runs one thread that sleeps in poll on an inotify descriptor and an eventfd, and turns bursts of
 * folder events into single handler calls. The constructor opens both descriptors, adds the watch
 * and only then starts the thread; if a step fails it logs, leaves watching_ false and starts
 * none. The destructor signals the eventfd and joins before it closes the descriptors the thread
 * polls. Losing the folder ends the thread after one last call with rescan set.
 */
#include "Platform/foundation/DirectoryWatcher.h"

#include "Platform/log/Logger.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tavelo::foundation {

namespace {

const log::Logger& watcherLogger() {
    // Never destroyed: worker threads may still log while the process exits.
    static const log::Logger& instance = *new log::Logger("foundation");
    return instance;
}

// IN_CLOSE_WRITE announces a file when its writer closes it rather than at each write, and
// IN_MOVED_TO catches files put in place by rename. IN_ONLYDIR makes the watch fail when the path
// is not a folder.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

}  // namespace

DirectoryWatcher::DirectoryWatcher(const std::filesystem::path& folder, Handler handler, bool reportNewFolders)
    : handler_(std::move(handler)), reportNewFolders_(reportNewFolders) {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || stopFd_ < 0) {
        watcherLogger().error(std::string("Cannot start watching files: ") + std::strerror(errno));
        return;
    }
    if (::inotify_add_watch(inotifyFd_, folder.c_str(), kMask | (reportNewFolders ? IN_CREATE : 0)) < 0) {
        watcherLogger().error("Cannot watch " + folder.string() + ": " + std::strerror(errno));
        return;
    }
    watching_ = true;
    thread_ = std::thread([this] { run(); });
}

// Must not run on the watcher's own thread, since join would wait for itself.
DirectoryWatcher::~DirectoryWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void DirectoryWatcher::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            watcherLogger().error(std::string("File watch failed: ") + std::strerror(errno));
            watching_ = false;
            return;
        }
        // Stop is checked before the events are read, so events still queued at that moment are
        // dropped without a call.
        if (fds[1].revents) return;

        // A set, so three writes to one file in a burst give its name once.
        std::set<std::string> names;
        bool rescan = false;
        for (;;) {
            const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
            if (length <= 0) break;  // EAGAIN: drained
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // The name is padded with NULs and len counts the padding, so the step is the
                // header plus len, not the length of the name.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) rescan = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    rescan = true;
                    // Cleared before the handler runs, so isWatching() is already false during the
                    // last call.
                    watching_ = false;
                }
                // A created file is reported once written; a created folder only when asked for.
                const bool created = (event->mask & IN_CREATE) != 0;
                if (created && !(reportNewFolders_ && (event->mask & IN_ISDIR))) continue;
                if (event->len > 0) names.insert(std::string(event->name));
            }
        }
        if (!names.empty() || rescan) handler_(std::vector<std::string>(names.begin(), names.end()), rescan);
        if (!watching_) return;
    }
}

}  // namespace tavelo::foundation
