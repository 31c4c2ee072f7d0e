/*
 * Opens the song-history database, checks and upgrades its schema, and hands out connections to
 * it. An existing file is first probed through a read-only connection; only if that accepts it is
 * a writable one opened to create or migrate the tables. If any of this fails, a named in-memory
 * database takes the file's place, so callers get a working container either way. The connection
 * that set up the schema becomes the main one, while perform opens a second one on the serial
 * queue when work first arrives there.
 */
#include "Tavelo/history/SongHistoryContainer.h"

#include "Tavelo/history/SongHistorySchema.h"
#include "Tavelo/model/AppLogging.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace tavelo {

namespace {

// A null database means failure, and error counts only then.
struct Opened {
    std::unique_ptr<store::Database> database;
    std::string error;
};

// The settings and functions below belong to a single connection in SQLite, not to the file, so
// each connection has to pass through here. location is a URI if inMemory is set and a plain path
// otherwise.
Opened openConnection(const std::string& location, bool inMemory, int busyTimeoutMs, bool create) {
    store::OpenOptions options;
    options.uri = inMemory;
    options.create = create;
    options.busyTimeoutMs = busyTimeoutMs;
    Opened opened;
    opened.database = store::Database::open(location, options, &opened.error);
    // Up to 16 MiB of pages in memory: scans of a large history then read the
    // file once rather than page by page again.
    if (opened.database && !opened.database->exec("PRAGMA cache_size = -16384", &opened.error)) {
        // A null database makes the remaining steps skip themselves, so the first error is the one
        // reported.
        opened.database.reset();
    }
    // In write-ahead mode NORMAL syncs at checkpoints rather than at each commit: a power cut may
    // lose the latest commits but does not corrupt the file. A database in memory has nothing to
    // sync.
    if (opened.database && !inMemory && !opened.database->exec("PRAGMA synchronous = NORMAL", &opened.error)) {
        opened.database.reset();
    }
    if (opened.database && !songhistory::registerFunctions(*opened.database)) {
        opened.error = "cannot register the search functions: " + opened.database->errorMessage();
        opened.database.reset();
    }
    return opened;
}

bool createCurrent(store::Database& db, std::string* error) {
    store::Transaction transaction(db);
    if (!transaction.active()) {
        if (error) *error = db.errorMessage();
        return false;
    }
    if (!db.exec(songhistory::createCurrentSQL, error)) return false;
    if (!db.exec(songhistory::createSearchSQL, error)) return false;
    // The version is part of the same transaction as the tables. Written separately, an
    // interruption could leave tables at version 0, which probe refuses as a foreign file.
    if (!db.setUserVersion(songhistory::currentVersion, error)) return false;
    return transaction.commit(error);
}

// What an existing file holds: its schema version, or why it is no store of ours.
struct Probe {
    int version = 0;  // 0: an empty database
    std::string error;
};

// Checks from the outside in: version, any content at all, the kind of the table, then its exact
// columns. version stays 0 on a refusal, which is also the value for an empty database, so a
// caller must look at error first.
Probe probe(const std::filesystem::path& file, int busyTimeoutMs) {
    Probe result;
    std::error_code ec;
    // Without a write-ahead log, read the file as it is: no locks, no side files.
    const bool hasLog = std::filesystem::exists(file.string() + "-wal", ec);
    store::OpenOptions options;
    options.readOnly = true;
    // Only the immutable form needs a URI. It is not used beside a log, because committed pages
    // may still be in the log and the main file alone would be out of date.
    options.uri = !hasLog;
    // With a log, another process's connection may hold the file a moment
    // (switching the log mode, recovering or checkpointing it): wait for it.
    options.busyTimeoutMs = busyTimeoutMs;
    std::string location = file.string();
    if (!hasLog) {
        std::string escaped;
        for (char c : location) {
            // These three have a meaning in a URI: escape, start of the parameters, start of the
            // fragment. '#' is 0x23, so "a#b" becomes "a%23b"; left as it is, it would cut the
            // path short.
            if (c == '%' || c == '?' || c == '#') {
                static const char* hex = "0123456789ABCDEF";
                escaped += '%';
                escaped += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
                escaped += hex[static_cast<unsigned char>(c) & 0xf];
            } else {
                escaped += c;
            }
        }
        location = "file:" + escaped + "?immutable=1";
    }
    auto db = store::Database::open(location, options, &result.error);
    if (!db) return result;
    const auto version = db->userVersion();
    if (!version) {
        result.error = "cannot read the store: " + db->errorMessage();
        return result;
    }
    auto tables = db->prepare("SELECT count(*) FROM sqlite_schema", &result.error);
    if (!tables.valid() || !tables.next()) {
        if (result.error.empty()) result.error = "cannot read the store: " + db->errorMessage();
        return result;
    }
    // SQLite reports version 0 for a new database as well as for one that never set a version. The
    // object count tells them apart: none means the schema may be created, any means the file
    // belongs to something else.
    const bool empty = tables.int64(0) == 0;
    if (*version == 0) {
        if (!empty) result.error = "the file is not a song-history store (schema version 0)";
        return result;
    }
    if (*version < 1 || *version > songhistory::currentVersion) {
        result.error = "unsupported song-history store version " + std::to_string(*version);
        return result;
    }
    // A view or virtual table of that name is no store of ours either.
    auto kind = db->prepare(
        "SELECT type FROM pragma_table_list WHERE schema = 'main' AND name = 'SongHistoryEntry'", &result.error);
    if (!kind.valid()) return result;
    if (!kind.next() || kind.text(0) != "table") {
        result.error = "the store has no song-history table";
        return result;
    }
    std::vector<std::string> columns;
    auto info = db->prepare("SELECT name FROM pragma_table_info('SongHistoryEntry') ORDER BY cid", &result.error);
    if (!info.valid()) return result;
    while (info.next()) columns.push_back(info.text(0));
    // Names and order must both match, so an extra, missing or moved column refuses the file
    // before anything is written to it.
    if (columns != songhistory::columnNames(*version)) {
        result.error = "the song-history table does not match store version " + std::to_string(*version);
        return result;
    }
    result.version = *version;
    return result;
}

// The persistent store, or why it cannot be used.
Opened openPersistent(const std::filesystem::path& file, int busyTimeoutMs) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return {nullptr, "cannot create " + file.parent_path().string() + ": " + ec.message()};
    // A file of zero bytes is a valid empty database to SQLite and needs no probe. If the size
    // cannot be read, file_size returns the largest value, so the file counts as existing and is
    // probed.
    const bool fresh = !std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0;
    int version = 0;
    if (!fresh) {
        Probe p = probe(file, busyTimeoutMs);
        if (!p.error.empty()) return {nullptr, p.error};
        version = p.version;
    }
    // Creation is allowed only for a fresh file. If a probed file disappears before this line, the
    // open fails instead of starting an empty history.
    Opened opened = openConnection(file.string(), false, busyTimeoutMs, fresh);
    if (!opened.database) return opened;
    auto& db = *opened.database;
    bool ok = true;
    // Both a fresh file and an existing database without content arrive here with version 0.
    if (version == 0) {
        ok = createCurrent(db, &opened.error);
    } else if (version < songhistory::currentVersion) {
        ok = store::migrate(db, songhistory::currentVersion, songhistory::migrations(), &opened.error);
    }
    // The log mode is switched only once the schema is right, so a refused
    // file keeps its bytes.
    if (ok) ok = db.exec("PRAGMA journal_mode = WAL", &opened.error);
    if (!ok) opened.database.reset();
    return opened;
}

// The leading slash makes SQLite share the memdb database between connections of this process that
// use the same name. The counter keeps containers apart: process 4242 gets
// "file:/tavelo-song-history-4242-0?vfs=memdb" first, then a name with 1.
std::string newMemoryLocation() {
    static std::atomic<int> counter{0};
    return "file:/tavelo-song-history-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
           "?vfs=memdb";
}

}  // namespace

// Leaves main_ empty. The factory function fills it before giving the container out, because
// mainContext dereferences it without a check.
SongHistoryContainer::SongHistoryContainer(std::string location, bool inMemory, Options options)
    : location_(std::move(location)), inMemory_(inMemory), options_(options) {}

// The sync waits for work queued earlier, which uses this object through a plain pointer. For that
// reason the last owner must not let go on the queue's own thread.
SongHistoryContainer::~SongHistoryContainer() {
    // Close the queue's connection on its own thread before the queue goes.
    queue_.sync([this] { background_.reset(); });
}

std::unique_ptr<SongHistoryContext> SongHistoryContainer::makeContext(std::string* error) const {
    // The schema is in place before a container exists, and write-ahead mode is stored in the
    // file, so this only has to open. Without the create flag a missing file is an error.
    Opened opened = openConnection(location_, inMemory_, options_.busyTimeoutMs, false);
    if (!opened.database) {
        if (error) *error = opened.error;
        return nullptr;
    }
    return std::make_unique<SongHistoryContext>(std::move(opened.database));
}

void SongHistoryContainer::perform(std::function<void(SongHistoryContext*)> work) {
    queue_.async([this, work = std::move(work)] {
        // Both members are touched only on the queue while it runs, so they need no lock. A failed
        // open is not tried again: this and all later work receives null.
        if (!backgroundTried_) {
            backgroundTried_ = true;
            background_ = makeContext();
        }
        work(background_.get());
    });
}

std::shared_ptr<SongHistoryContainer> makeSongHistoryContainerAt(const std::filesystem::path& file,
                                                                 const SongHistoryContainer::Options& options) {
    Opened opened = openPersistent(file, options.busyTimeoutMs);
    if (opened.database) {
        // make_shared cannot reach the private constructor; this function can, as a friend.
        std::shared_ptr<SongHistoryContainer> container(new SongHistoryContainer(file.string(), false, options));
        container->main_ = std::make_unique<SongHistoryContext>(std::move(opened.database));
        return container;
    }
    syncLogger().error("SwiftData history container failed, falling back to in-memory history: " + file.string() +
                       ": " + opened.error);
    const std::string location = newMemoryLocation();
    Opened memory = openConnection(location, true, options.busyTimeoutMs, true);
    // The tables are created through the connection that is kept as main_. A memdb database lives
    // as long as some connection to it is open, so main_ also keeps the history from vanishing
    // between background uses.
    if (memory.database && !createCurrent(*memory.database, &memory.error)) memory.database.reset();
    if (!memory.database) {
        syncLogger().fault("In-memory SwiftData history container failed: " + memory.error);
        // Ending the process here means callers never have to handle a null container.
        std::abort();
    }
    std::shared_ptr<SongHistoryContainer> container(new SongHistoryContainer(location, true, options));
    container->main_ = std::make_unique<SongHistoryContext>(std::move(memory.database));
    return container;
}

std::shared_ptr<SongHistoryContainer> makeSongHistoryContainer(const std::filesystem::path& directory,
                                                               const SongHistoryContainer::Options& options) {
    return makeSongHistoryContainerAt(directory / SongHistoryContainer::storeFileName, options);
}

}  // namespace tavelo
