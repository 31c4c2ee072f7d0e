#pragma once
// Carries the song history between the user's computers through the cloud
// folder: each store appends its own entries and hides to its own journal file
// there and merges the other journals into itself, keyed by the recording
// device and the entry's identifier on it. The SQLite store itself never goes
// into the synced folder.

#include "Tavelo/history/HistoryJournalFormat.h"
#include "Tavelo/history/SongHistoryContainer.h"

#include "Platform/foundation/DirectoryWatcher.h"
#include "Platform/runtime/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace tavelo {

// The journal's bookkeeping inside one store connection (the store's own
// thread). Separate from the journal's files so that tests can drive it.
class SongHistoryJournalStore {
public:
    explicit SongHistoryJournalStore(SongHistoryContext& context) : context_(context), db_(context.database()) {}

    // Creates the bookkeeping tables (once) and gives this store's device
    // identifier, made on first use and kept in the store.
    std::optional<Uuid> prepare(std::string* error = nullptr);

    // Where reading another device's journal resumes.
    struct Position {
        std::uint64_t inode = 0;
        std::uint64_t offset = 0;
    };
    struct ReadThrough {
        Uuid device;
        Position position;
    };

    // Merges another device's records; the number of entries added or hidden.
    // From a journal this store once wrote as well (a former identifier), an
    // entry that is the one this store holds under that id is not taken again;
    // nor is a song this store holds already from another journal (the same
    // station name, artist, title and moment). `through` is saved with the
    // rows, so that a merge cut short resumes just after them. Once `stop` is
    // set nothing of the records is kept (nothing, error "stopped").
    std::optional<int> apply(const Uuid& own, const std::vector<historyjournal::Record>& records,
                             std::string* error = nullptr, const std::optional<ReadThrough>& through = std::nullopt,
                             const std::atomic<bool>* stop = nullptr);

    // The lines not yet in this store's journal. With rebuild every entry
    // recorded here and every hide is given again (the journal file was lost).
    // `present` leaves out lines the journal file holds already (a copy of
    // it found in another cloud folder).
    struct Pending {
        std::string lines;
        std::int64_t lastEntryID = 0;
        std::vector<std::int64_t> hides;  // outbox rows the lines cover
        bool rebuild = false;
    };
    struct Present {
        std::set<std::int64_t> entries;                   // ids of this store's entries
        std::set<std::pair<Uuid, std::int64_t>> hides;    // origin and id of hidden entries
    };
    std::optional<Pending> pending(const Uuid& own, bool rebuild, const Present* present = nullptr);
    bool markWritten(const Pending& pending, std::uint64_t fileSize, std::uint64_t fileInode,
                     std::string* error = nullptr);

    // This store's journal written again from what the store holds: its
    // visible entries newest first within `budget` bytes (`left` counts those
    // left out) and a hide of every hidden entry still here.
    struct Compacted {
        std::string lines;
        std::int64_t lastEntryID = 0;
        std::vector<std::int64_t> hides;  // outbox rows the lines cover
    };
    std::optional<Compacted> compacted(const Uuid& own, std::uint64_t budget, std::size_t* left = nullptr);
    bool markCompacted(const Compacted& compacted, std::uint64_t fileSize, std::uint64_t fileInode,
                       std::string* error = nullptr);

    // Rows an older version merged twice (one song from two journals of one
    // store) become one: checked once, up to `batch` rows a call. Whether rows
    // are left to check; `removed` counts the rows that went.
    std::optional<bool> mergeDuplicates(int batch, int* removed, std::string* error = nullptr);

    // What is known of this store's own journal file.
    struct OwnFile {
        std::uint64_t size = 0;
        std::uint64_t inode = 0;
    };
    OwnFile ownFile();

    Position position(const Uuid& device);
    bool setPosition(const Uuid& device, const Position& position, std::string* error = nullptr);

    // Whether a line of this store's own journal is one this store wrote: a
    // store copied with its data folder shares the identifier with another.
    bool wrote(const Uuid& own, const historyjournal::Record& record);
    // The entry recorded here under `id` is the one the line describes;
    // `missing` tells an id with no entry (not yet given, or pruned).
    bool holdsOwn(std::int64_t id, const SongHistoryEntry& entry, bool* missing = nullptr);
    // How far this store's own journal has been checked for lines of another writer.
    Position checkedOwn();
    bool setCheckedOwn(const Position& position, std::string* error = nullptr);
    // Gives this store a new identifier. The entries of `shared` (ids this
    // store and the old journal agree on) keep the old identifier as their
    // origin, so that neither side takes them twice; the old journal is then
    // read as another device's from its start.
    std::optional<Uuid> changeDevice(const Uuid& old, const std::vector<std::int64_t>& shared,
                                     std::string* error = nullptr);

private:
    std::optional<std::int64_t> integer(const char* key);
    bool setInteger(const char* key, std::int64_t value, std::string* error);
    // The device and id the entry was recorded with: another device's, or ours.
    std::pair<Uuid, std::int64_t> origin(const Uuid& own, std::int64_t entryID);
    bool isFormerDevice(const Uuid& device);

    SongHistoryContext& context_;
    store::Database& db_;
};

struct SongHistoryJournalLimits {
    // Read of one journal in one pass; a longer one is merged in parts.
    std::uint64_t readPerPass = 256ull * 1024 * 1024;
    // This store's journal is rewritten with its current state once it
    // grows past `compactAt`, keeping the newest lines within `compactTo`.
    std::uint64_t compactAt = 64ull * 1024 * 1024;
    std::uint64_t compactTo = 32ull * 1024 * 1024;
};

class SongHistoryJournal {
public:
    static constexpr std::uint64_t kMaxFileBytes = 256ull * 1024 * 1024;
    static constexpr std::size_t kMaxJournals = 256;

    using Limits = SongHistoryJournalLimits;

    // Starts on the store's own thread: reads the other journals in `cloudFolder`
    // / "Song History", writes what this store has that its journal lacks, then
    // follows changes of the folder and "songHistoryUpdated" on `center`. After
    // a merge that changed the store, "historyRefreshRequested" is posted there
    // (main queue). Nothing when the store lives in memory.
    static std::unique_ptr<SongHistoryJournal> start(std::shared_ptr<SongHistoryContainer> container,
                                                     const std::filesystem::path& cloudFolder,
                                                     rt::NotificationCenter& center, Limits limits = Limits());
    // Ends a merge or an export under way at its next chunk, without waiting:
    // what is merged stays, and the next start resumes from there.
    ~SongHistoryJournal();
    SongHistoryJournal(const SongHistoryJournal&) = delete;
    SongHistoryJournal& operator=(const SongHistoryJournal&) = delete;

    // Writes what the store has that its journal lacks (the store's thread).
    void exportPending();
    // Reads every other journal again (the store's thread).
    void importAll();

    class Core;

private:
    SongHistoryJournal() = default;

    std::shared_ptr<SongHistoryContainer> container_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<void> alive_;  // ends the announcements still queued for the main queue
    rt::ObserverToken updated_;
    std::unique_ptr<foundation::DirectoryWatcher> watcher_;
};

}  // namespace tavelo
