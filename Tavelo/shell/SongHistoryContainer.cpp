#include "Tavelo/shell/SongHistoryContainer.h"

#include "Tavelo/model/AppLogging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tavelo {

namespace {

// Empty on success, else why the store cannot live there.
std::string openStore(const std::filesystem::path& directory, const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return "cannot create " + directory.string() + ": " + error.message();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

}  // namespace

std::shared_ptr<SongHistoryContainer> SongHistoryContainer::make(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / storeFileName;
    const std::string failure = openStore(directory, file);
    if (failure.empty()) return std::shared_ptr<SongHistoryContainer>(new SongHistoryContainer(file));
    syncLogger().error("SwiftData history container failed, falling back to in-memory history: " + failure);
    // Memory cannot fail short of allocation failure, which ends the process anyway.
    return std::shared_ptr<SongHistoryContainer>(new SongHistoryContainer({}));
}

}  // namespace tavelo
