#include "Tavelo/history/SongHistoryJournal.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/Notifications.h"

#include "Platform/foundation/XdgPaths.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/store/Transaction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelo {

namespace fs = std::filesystem;
using namespace historyjournal;

namespace {

// The bookkeeping: the store's device id and export marks, which entries came
// from which device (kept after pruning, so a journal read again brings
// nothing back), the local hides not yet written, and how far each other
// journal has been read. A trigger notes every hide, whoever makes it.
constexpr const char* kSchemaSQL = R"sql(
CREATE TABLE IF NOT EXISTS SongHistoryJournalState (key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS SongHistoryOrigin (
    device TEXT NOT NULL, originID INTEGER NOT NULL, entryID INTEGER, hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (device, originID)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS SongHistoryOrigin_entryID ON SongHistoryOrigin (entryID);
CREATE TABLE IF NOT EXISTS SongHistoryHideOutbox (entryID INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS SongHistoryJournalFile (
    device TEXT PRIMARY KEY, inode INTEGER NOT NULL, offset INTEGER NOT NULL) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS SongHistoryEntry_hidden AFTER UPDATE OF isHidden ON SongHistoryEntry
    WHEN NEW.isHidden != 0 AND OLD.isHidden = 0
    BEGIN INSERT OR IGNORE INTO SongHistoryHideOutbox (entryID) VALUES (NEW.id); END;
)sql";

constexpr const char* kOwnEntries =
    "SELECT id FROM SongHistoryEntry WHERE id > ?1 AND id NOT IN "
    "(SELECT entryID FROM SongHistoryOrigin WHERE entryID IS NOT NULL) ORDER BY id LIMIT ?2";
constexpr int kEntriesPerPass = 1000;
constexpr std::size_t kReadChunk = 1024 * 1024;
constexpr int kLoggedErrorsPerRead = 5;

std::string errnoText() { return std::strerror(errno); }

}  // namespace

// ----- bookkeeping -------------------------------------------------------------

std::optional<std::int64_t> SongHistoryJournalStore::integer(const char* key) {
    auto s = db_.prepare("SELECT value FROM SongHistoryJournalState WHERE key = ?1");
    if (!s.valid()) return std::nullopt;
    s.bind(1, key);
    if (!s.next()) return std::nullopt;
    return s.int64(0);
}

bool SongHistoryJournalStore::setInteger(const char* key, std::int64_t value, std::string* error) {
    auto s = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalState (key, value) VALUES (?1, ?2)", error);
    if (!s.valid()) return false;
    s.bind(1, key).bind(2, value);
    return s.run(error);
}

std::optional<Uuid> SongHistoryJournalStore::prepare(std::string* error) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return std::nullopt;
    }
    if (!db_.exec(kSchemaSQL, error)) return std::nullopt;
    auto read = db_.prepare("SELECT value FROM SongHistoryJournalState WHERE key = 'deviceID'", error);
    if (!read.valid()) return std::nullopt;
    std::optional<Uuid> device;
    if (read.next()) device = Uuid::parse(read.text(0));
    if (!device || device->isNil()) {
        device = Uuid::random();
        auto write = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalState (key, value) VALUES ('deviceID', ?1)",
                                 error);
        if (!write.valid() || !write.bind(1, device->uuidString()).run(error)) return std::nullopt;
    }
    if (!transaction.commit(error)) return std::nullopt;
    return device;
}

std::pair<Uuid, std::int64_t> SongHistoryJournalStore::origin(const Uuid& own, std::int64_t entryID) {
    auto s = db_.prepare("SELECT device, originID FROM SongHistoryOrigin WHERE entryID = ?1");
    if (s.valid() && s.bind(1, entryID).next()) {
        if (auto device = Uuid::parse(s.text(0))) return {*device, s.int64(1)};
    }
    return {own, entryID};
}

std::optional<int> SongHistoryJournalStore::apply(const Uuid& own, const std::vector<Record>& records,
                                                  std::string* error) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return std::nullopt;
    }
    auto find = db_.prepare("SELECT entryID, hidden FROM SongHistoryOrigin WHERE device = ?1 AND originID = ?2", error);
    auto note = db_.prepare(
        "INSERT INTO SongHistoryOrigin (device, originID, entryID, hidden) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (device, originID) DO UPDATE SET entryID = coalesce(excluded.entryID, entryID), "
        "hidden = max(hidden, excluded.hidden)",
        error);
    auto hide = db_.prepare("UPDATE SongHistoryEntry SET isHidden = 1 WHERE id = ?1 AND isHidden = 0", error);
    // The trigger notes every hide; one that came from a journal is not written back.
    auto unnote = db_.prepare("DELETE FROM SongHistoryHideOutbox WHERE entryID = ?1", error);
    auto isMerged = db_.prepare("SELECT 1 FROM SongHistoryOrigin WHERE entryID = ?1", error);
    if (!find.valid() || !note.valid() || !hide.valid() || !unnote.valid() || !isMerged.valid()) return std::nullopt;

    int changed = 0;
    auto hideLocal = [&](std::int64_t entryID) {
        hide.reset();
        if (!hide.bind(1, entryID).run(error)) return false;
        if (db_.changes() > 0) {
            ++changed;
            unnote.reset();
            if (!unnote.bind(1, entryID).run(error)) return false;
        }
        return true;
    };
    for (const auto& record : records) {
        if (const auto* entry = std::get_if<EntryRecord>(&record)) {
            if (entry->device == own) continue;  // ours already
            const std::string device = entry->device.uuidString();
            find.reset();
            find.bind(1, device).bind(2, entry->originID);
            bool hidden = false;
            if (find.next()) {
                if (!find.isNull(0)) continue;  // merged before
                hidden = find.int64(1) != 0;
            }
            SongHistoryEntry row = entry->entry;
            row.isHidden = hidden;
            const auto id = context_.insert(row, error);
            if (!id) return std::nullopt;
            note.reset();
            if (!note.bind(1, device).bind(2, entry->originID).bind(3, id->rawValue).bind(4, hidden).run(error)) {
                return std::nullopt;
            }
            ++changed;
            continue;
        }
        const auto& hidden = std::get<HideRecord>(record);
        if (hidden.origin == own) {
            // Only an entry recorded here carries its own id; a merged one is
            // reached through its origin.
            isMerged.reset();
            if (isMerged.bind(1, hidden.originID).next()) continue;
            if (!hideLocal(hidden.originID)) return std::nullopt;
            continue;
        }
        const std::string origin = hidden.origin.uuidString();
        find.reset();
        find.bind(1, origin).bind(2, hidden.originID);
        if (find.next() && !find.isNull(0)) {
            if (!hideLocal(find.int64(0))) return std::nullopt;
        }
        // Kept also for an entry not read yet: it arrives hidden.
        note.reset();
        if (!note.bind(1, origin).bind(2, hidden.originID).bind(3, nullptr).bind(4, true).run(error)) {
            return std::nullopt;
        }
    }
    if (!transaction.commit(error)) return std::nullopt;
    return changed;
}

std::optional<SongHistoryJournalStore::Pending> SongHistoryJournalStore::pending(const Uuid& own, bool rebuild) {
    Pending result;
    result.rebuild = rebuild;
    const std::int64_t after = rebuild ? 0 : integer("exportedThrough").value_or(0);
    auto ids = db_.prepare(kOwnEntries);
    if (!ids.valid()) return std::nullopt;
    ids.bind(1, after).bind(2, kEntriesPerPass);
    std::vector<std::int64_t> entryIDs;
    while (ids.next()) entryIDs.push_back(ids.int64(0));
    for (const auto id : entryIDs) {
        auto entry = context_.entry(SongHistoryEntryID{id});
        if (!entry) return std::nullopt;
        result.lines += formatEntry(own, id, *entry);
        result.lastEntryID = id;
    }
    std::vector<std::int64_t> hidden;
    auto outbox = db_.prepare("SELECT entryID FROM SongHistoryHideOutbox ORDER BY entryID");
    if (!outbox.valid()) return std::nullopt;
    while (outbox.next()) result.hides.push_back(outbox.int64(0));
    hidden = result.hides;
    if (rebuild) {
        auto all = db_.prepare("SELECT id FROM SongHistoryEntry WHERE isHidden != 0 ORDER BY id");
        if (!all.valid()) return std::nullopt;
        while (all.next()) hidden.push_back(all.int64(0));
        std::sort(hidden.begin(), hidden.end());
        hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    }
    for (const auto id : hidden) {
        const auto [device, originID] = origin(own, id);
        result.lines += formatHide(own, device, originID);
    }
    return result;
}

bool SongHistoryJournalStore::markWritten(const Pending& pending, std::uint64_t fileSize, std::uint64_t fileInode,
                                          std::string* error) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return false;
    }
    if (pending.rebuild || pending.lastEntryID > integer("exportedThrough").value_or(0)) {
        if (!setInteger("exportedThrough", pending.lastEntryID, error)) return false;
    }
    auto done = db_.prepare("DELETE FROM SongHistoryHideOutbox WHERE entryID = ?1", error);
    if (!done.valid()) return false;
    for (const auto id : pending.hides) {
        done.reset();
        if (!done.bind(1, id).run(error)) return false;
    }
    if (!setInteger("ownSize", static_cast<std::int64_t>(fileSize), error) ||
        !setInteger("ownInode", static_cast<std::int64_t>(fileInode), error)) {
        return false;
    }
    return transaction.commit(error);
}

SongHistoryJournalStore::OwnFile SongHistoryJournalStore::ownFile() {
    return {static_cast<std::uint64_t>(integer("ownSize").value_or(0)),
            static_cast<std::uint64_t>(integer("ownInode").value_or(0))};
}

SongHistoryJournalStore::Position SongHistoryJournalStore::position(const Uuid& device) {
    auto s = db_.prepare("SELECT inode, offset FROM SongHistoryJournalFile WHERE device = ?1");
    if (!s.valid() || !s.bind(1, device.uuidString()).next()) return {};
    return {static_cast<std::uint64_t>(s.int64(0)), static_cast<std::uint64_t>(s.int64(1))};
}

bool SongHistoryJournalStore::setPosition(const Uuid& device, const Position& position, std::string* error) {
    auto s = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalFile (device, inode, offset) VALUES (?1, ?2, ?3)",
                         error);
    if (!s.valid()) return false;
    s.bind(1, device.uuidString())
        .bind(2, static_cast<std::int64_t>(position.inode))
        .bind(3, static_cast<std::int64_t>(position.offset));
    return s.run(error);
}

// ----- files -------------------------------------------------------------------

// Lives on the store's thread: every member is used only there.
class SongHistoryJournal::Core {
public:
    Core(fs::path folder, rt::NotificationCenter& center, std::weak_ptr<void> alive)
        : folder_(std::move(folder)), center_(&center), alive_(std::move(alive)) {}

    void setUp(SongHistoryContext* context) {
        if (!context) return;
        std::string error;
        SongHistoryJournalStore journal(*context);
        own_ = journal.prepare(&error);
        if (!own_) syncLogger().error("History journal unavailable: " + error);
    }

    void importAll(SongHistoryContext* context) {
        if (!context || !own_) return;
        std::error_code ec;
        std::vector<Uuid> devices;
        std::size_t seen = 0;
        fs::directory_iterator it(folder_, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            auto device = deviceForFileName(name);
            if (!device || *device == *own_) continue;
            if (++seen > kMaxJournals) {
                syncLogger().error("History journal folder holds too many journals; the rest is ignored");
                break;
            }
            devices.push_back(*device);
        }
        if (ec) syncLogger().error("Cannot list history journals in " + folder_.string() + ": " + ec.message());
        int changed = 0;
        for (const auto& device : devices) changed += importOne(*context, device);
        announce(changed);
    }

    void importNames(SongHistoryContext* context, const std::vector<std::string>& names) {
        if (!context || !own_) return;
        int changed = 0;
        for (const auto& name : names) {
            const auto device = deviceForFileName(name);
            if (device && *device != *own_) changed += importOne(*context, *device);
        }
        announce(changed);
    }

    void exportPending(SongHistoryContext* context) {
        if (!context || !own_) return;
        SongHistoryJournalStore journal(*context);
        const fs::path file = folder_ / fileName(*own_);
        for (bool first = true;; first = false) {
            struct stat st {};
            bool rebuild = false;
            if (::lstat(file.c_str(), &st) != 0) {
                if (errno != ENOENT) {
                    syncLogger().error("Cannot read history journal " + file.string() + ": " + errnoText());
                    return;
                }
                rebuild = first;  // lost or never written: everything again
            } else if (!S_ISREG(st.st_mode)) {
                syncLogger().error("History journal " + file.string() + " is not a regular file; not written");
                return;
            } else if (first) {
                const auto known = journal.ownFile();
                rebuild = known.inode != static_cast<std::uint64_t>(st.st_ino) ||
                          known.size > static_cast<std::uint64_t>(st.st_size);
            }
            const auto pending = journal.pending(*own_, rebuild);
            if (!pending || pending->lines.empty()) return;
            std::uint64_t size = 0;
            std::uint64_t inode = 0;
            if (!append(file, pending->lines, size, inode)) return;
            std::string error;
            if (!journal.markWritten(*pending, size, inode, &error)) {
                syncLogger().error("History journal bookkeeping failed: " + error);
                return;
            }
            if (pending->lastEntryID == 0) return;  // no more entries to page through
        }
    }

private:
    void announce(int changed) {
        if (changed == 0) return;
        // Checked on the main queue, where the journal (and with it the
        // centre's user) goes away.
        rt::post([center = center_, alive = alive_] {
            if (alive.lock()) center->post(notification::historyRefreshRequested);
        });
    }

    bool append(const fs::path& file, const std::string& lines, std::uint64_t& size, std::uint64_t& inode) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            syncLogger().error("Cannot write history journal " + file.string() + ": " + errnoText());
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        std::string bytes;
        if (ok && st.st_size > 0) {
            // A line cut short by a crash must not swallow the next one.
            char last = '\n';
            if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') bytes = "\n";
        }
        bytes += lines;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ok = ok && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
        if (!ok) syncLogger().error("Cannot write history journal " + file.string() + ": " + errnoText());
        size = static_cast<std::uint64_t>(st.st_size);
        inode = static_cast<std::uint64_t>(st.st_ino);
        ::close(fd);
        return ok;
    }

    // Reads what is new in one device's journal; the number of changes merged.
    int importOne(SongHistoryContext& context, const Uuid& device) {
        const fs::path file = folder_ / fileName(device);
        // Not following links, and not waiting on a pipe.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) syncLogger().error("Cannot read history journal " + file.string() + ": " + errnoText());
            return 0;
        }
        struct stat st {};
        int changed = 0;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            syncLogger().error("History journal " + file.string() + " is not a regular file; ignored");
        } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
            syncLogger().error("History journal " + file.string() + " is larger than " +
                               std::to_string(kMaxFileBytes) + " bytes; ignored");
        } else {
            changed = read(context, fd, st, device, file);
        }
        ::close(fd);
        return changed;
    }

    int read(SongHistoryContext& context, int fd, const struct stat& st, const Uuid& device, const fs::path& file) {
        SongHistoryJournalStore journal(context);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const auto inode = static_cast<std::uint64_t>(st.st_ino);
        auto start = journal.position(device);
        // Another file under the name, or one that shrank: read it from the start.
        if (start.inode != inode || start.offset > size) start = {inode, 0};
        JournalParser parser(device, start.offset);
        std::uint64_t at = start.offset;
        std::string buffer(kReadChunk, '\0');
        int changed = 0;
        int logged = 0;
        int unlogged = 0;
        while (at < size) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min<std::uint64_t>(kReadChunk, size - at),
                                      static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<std::uint64_t>(n);
            std::vector<Record> records;
            std::vector<LineError> errors;
            parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), records, errors);
            for (const auto& error : errors) {
                if (logged++ < kLoggedErrorsPerRead) {
                    syncLogger().error("History journal " + file.filename().string() + ": line at byte " +
                                       std::to_string(error.offset) + " skipped: " + error.reason);
                } else {
                    ++unlogged;
                }
            }
            std::string error;
            const auto applied = journal.apply(*own_, records, &error);
            if (!applied) {
                syncLogger().error("History journal " + file.filename().string() + " not merged: " + error);
                return changed;
            }
            changed += *applied;
            if (!journal.setPosition(device, {inode, parser.committed()}, &error)) {
                syncLogger().error("History journal bookkeeping failed: " + error);
                return changed;
            }
        }
        if (unlogged > 0) {
            syncLogger().error("History journal " + file.filename().string() + ": " + std::to_string(unlogged) +
                               " more lines skipped");
        }
        return changed;
    }

    fs::path folder_;
    rt::NotificationCenter* center_;
    std::weak_ptr<void> alive_;
    std::optional<Uuid> own_;
};

std::unique_ptr<SongHistoryJournal> SongHistoryJournal::start(std::shared_ptr<SongHistoryContainer> container,
                                                              const fs::path& cloudFolder,
                                                              rt::NotificationCenter& center) {
    if (!container || container->isInMemory()) return nullptr;
    const fs::path folder = cloudFolder / kFolderName;
    if (!foundation::ensureDirectory(folder, 0700)) return nullptr;
    std::unique_ptr<SongHistoryJournal> journal(new SongHistoryJournal());
    journal->container_ = std::move(container);
    journal->alive_ = std::make_shared<int>(0);
    journal->core_ = std::make_shared<Core>(folder, center, journal->alive_);
    auto core = journal->core_;
    journal->container_->perform([core](SongHistoryContext* context) {
        core->setUp(context);
        core->importAll(context);
        core->exportPending(context);
    });
    SongHistoryContainer* store = journal->container_.get();
    // The watcher stops before the container can go: the raw pointer stays good.
    journal->watcher_ = std::make_unique<foundation::DirectoryWatcher>(
        folder, [store, core](std::vector<std::string> names, bool rescan) {
            store->perform([core, names = std::move(names), rescan](SongHistoryContext* context) {
                if (rescan) {
                    core->importAll(context);
                } else {
                    core->importNames(context, names);
                }
            });
        });
    journal->updated_ = center.addObserver(notification::songHistoryUpdated,
                                           [store, core](const rt::Notification&) {
                                               store->perform([core](SongHistoryContext* context) {
                                                   core->exportPending(context);
                                               });
                                           });
    return journal;
}

SongHistoryJournal::~SongHistoryJournal() {
    updated_ = {};
    watcher_.reset();
}

void SongHistoryJournal::exportPending() {
    container_->perform([core = core_](SongHistoryContext* context) { core->exportPending(context); });
}

void SongHistoryJournal::importAll() {
    container_->perform([core = core_](SongHistoryContext* context) { core->importAll(context); });
}

}  // namespace tavelo
