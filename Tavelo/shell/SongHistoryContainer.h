#pragma once
// The process's one song-history store: a file in the data folder, or memory
// when that folder cannot hold it.

#include <filesystem>
#include <memory>

namespace tavelo {

class SongHistoryContainer {
public:
    // Opens (creating) the store in `directory`; on failure logs the fallback
    // and returns an in-memory container.
    static std::shared_ptr<SongHistoryContainer> make(const std::filesystem::path& directory);
    static constexpr const char* storeFileName = "SongHistory.store";

    bool isInMemory() const { return storeFile_.empty(); }
    const std::filesystem::path& storeFile() const { return storeFile_; }

private:
    explicit SongHistoryContainer(std::filesystem::path storeFile) : storeFile_(std::move(storeFile)) {}
    std::filesystem::path storeFile_;
};

}  // namespace tavelo
