#pragma once
// The process's one song-history store: a SQLite file in the data folder, or a
// shared in-memory database when that file cannot be used as it is.

#include "Tavelo/history/SongHistoryContext.h"

#include "Platform/runtime/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavelo {

class SongHistoryContainer {
public:
    static constexpr const char* storeFileName = "SongHistory.store";

    struct Options {
        int busyTimeoutMs = 2000;  // how long a connection waits for another's write
    };

    ~SongHistoryContainer();
    SongHistoryContainer(const SongHistoryContainer&) = delete;
    SongHistoryContainer& operator=(const SongHistoryContainer&) = delete;

    bool isInMemory() const { return inMemory_; }
    // The store file, or the in-memory database's URI.
    const std::string& location() const { return location_; }

    // The main thread's connection, kept for the life of the container.
    SongHistoryContext& mainContext() { return *main_; }
    // A new connection of its own (nothing when it cannot be opened).
    std::unique_ptr<SongHistoryContext> makeContext(std::string* error = nullptr) const;
    // Runs work on the store's own thread with its connection there (null when
    // that cannot be opened); work queued at destruction still runs.
    void perform(std::function<void(SongHistoryContext*)> work);

private:
    friend std::shared_ptr<SongHistoryContainer> makeSongHistoryContainerAt(const std::filesystem::path&,
                                                                            const Options&);
    SongHistoryContainer(std::string location, bool inMemory, Options options);

    std::string location_;
    bool inMemory_ = false;
    Options options_;
    std::unique_ptr<SongHistoryContext> main_;
    std::unique_ptr<SongHistoryContext> background_;  // used on queue_ only
    bool backgroundTried_ = false;
    rt::SerialQueue queue_{"tavelo.song-history"};
};

// Opens (creating or migrating) "SongHistory.store" in `directory`. A store it
// cannot use is left untouched: one error line, then a shared in-memory store.
// When even that fails it logs a fault and ends the process.
std::shared_ptr<SongHistoryContainer> makeSongHistoryContainer(const std::filesystem::path& directory,
                                                               const SongHistoryContainer::Options& options = {});
// The same for an explicit store file.
std::shared_ptr<SongHistoryContainer> makeSongHistoryContainerAt(const std::filesystem::path& file,
                                                                 const SongHistoryContainer::Options& options = {});

}  // namespace tavelo
