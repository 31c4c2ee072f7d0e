#include "Tavelo/model/AppLogging.h"

#include "Platform/runtime/MainQueue.h"
#include "Tavelo/model/BuildInfo.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unistd.h>

namespace tavelo {

log::Logger makeLogger(const std::string& category) { return log::Logger(category); }

const log::Logger& audioLogger() {
    static const log::Logger& logger = *new log::Logger("audio");  // never destroyed: threads log at exit
    return logger;
}
const log::Logger& backupLogger() {
    static const log::Logger& logger = *new log::Logger("Backup");  // never destroyed: threads log at exit
    return logger;
}
const log::Logger& engineLogger() {
    static const log::Logger& logger = *new log::Logger("EnginePlayer");  // never destroyed: threads log at exit
    return logger;
}
const log::Logger& searchLogger() {
    static const log::Logger& logger = *new log::Logger("search");  // never destroyed: threads log at exit
    return logger;
}
const log::Logger& shortcutsLogger() {
    static const log::Logger& logger = *new log::Logger("Shortcuts");  // never destroyed: threads log at exit
    return logger;
}
const log::Logger& syncLogger() {
    static const log::Logger& logger = *new log::Logger("sync");  // never destroyed: threads log at exit
    return logger;
}

void rateLimitedLog(const std::string& message, double intervalSeconds) {
    // Callers are on the main thread, but a lock keeps a stray caller safe.
    static std::mutex mutex;
    static std::unordered_map<std::string, rt::Duration> lastWritten;
    const rt::Duration now = rt::mainQueue().clock().monotonicNow();
    {
        std::lock_guard lock(mutex);
        auto it = lastWritten.find(message);
        if (it != lastWritten.end() &&
            std::chrono::duration<double>(now - it->second).count() < intervalSeconds) {
            return;
        }
        lastWritten[message] = now;
    }
    shortcutsLogger().info(message);
}

void logSessionStart() {
    static std::atomic<bool> written{false};
    if (written.exchange(true)) return;
    shortcutsLogger().info("App session started version=" + Bundle::appVersion() + " build=" + Bundle::buildNumber() +
                           " commit=" + BuildInfo::gitCommit() + " pid=" + std::to_string(::getpid()));
}

}  // namespace tavelo
