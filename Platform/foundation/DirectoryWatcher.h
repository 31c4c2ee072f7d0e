#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::foundation {

// Watches one folder with inotify on a thread of its own and reports the
// names of entries that were written, moved in or out, or removed. Events that
// arrive together are reported in one call.
class DirectoryWatcher {
public:
    // Called on the watcher's thread. rescan is true when events were lost or
    // the folder itself was moved or removed: the whole folder may have changed.
    using Handler = std::function<void(std::vector<std::string> names, bool rescan)>;

    // With reportNewFolders, a folder made inside is reported by name too
    // (files are reported once written, never when merely created).
    DirectoryWatcher(const std::filesystem::path& folder, Handler handler, bool reportNewFolders = false);
    ~DirectoryWatcher();  // stops the thread; no call is made afterwards
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // False when the watch could not be set up, or the folder went away.
    bool isWatching() const { return watching_.load(); }

private:
    void run();

    Handler handler_;
    bool reportNewFolders_ = false;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::atomic<bool> watching_{false};
    std::thread thread_;
};

}  // namespace tavelo::foundation
