/*
 * Shares one song history between devices through a folder in which a store appends to a journal
 * file of its own and reads the others'. The store half keeps the bookkeeping in the history
 * database and turns rows into lines and records into rows; Core does the file work, and the outer
 * class queues Core's work on the store's thread. Export goes from pending to append to
 * markWritten, and import from scan to apply, which commits a chunk's rows together with the read
 * position. setUp has to come first, since it loads the device identifier without which the other
 * steps return at once. Imports of the whole folder and exports first check this store's own
 * journal for lines it did not write, because that check can change the identifier.
 */
#include "Tavelo/history/SongHistoryJournal.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/Notifications.h"

#include "Platform/foundation/XdgPaths.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/store/Transaction.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <set>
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
CREATE TABLE IF NOT EXISTS SongHistoryFormerDevice (device TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS SongHistoryEntry_hidden AFTER UPDATE OF isHidden ON SongHistoryEntry
    WHEN NEW.isHidden != 0 AND OLD.isHidden = 0
    BEGIN INSERT OR IGNORE INTO SongHistoryHideOutbox (entryID) VALUES (NEW.id); END;
)sql";

// An entry with a row in SongHistoryOrigin came from a journal and is not exported again as ours.
// The IS NOT NULL in the subquery matters: NOT IN over a list holding a NULL is never true in SQL,
// so one hide waiting for its entry would stop all exports.
constexpr const char* kOwnEntries =
    "SELECT id FROM SongHistoryEntry WHERE id > ?1 AND id NOT IN "
    "(SELECT entryID FROM SongHistoryOrigin WHERE entryID IS NOT NULL) ORDER BY id LIMIT ?2";
// Bounds both the entries formatted in one export pass and the rows looked at in one duplicate
// check, so memory and transactions stay small on a large history.
constexpr int kEntriesPerPass = 1000;
// A chunk's rows land with the read position after them: a quit redoes at
// most one chunk's work at the next start.
constexpr std::size_t kReadChunk = 256 * 1024;
// Bad lines past this number are counted and logged as one sum, so a damaged journal cannot flood
// the log.
constexpr int kLoggedErrorsPerRead = 5;

// Gives the text for errno as it stands at the call.
std::string errnoText() { return std::strerror(errno); }

}  // namespace

// ----- bookkeeping -------------------------------------------------------------

std::optional<std::int64_t> SongHistoryJournalStore::integer(const char* key) {
    // A failed read and a key never written look alike to the caller. Callers take both as 0,
    // which means nothing exported, no file known or no check begun.
    auto s = db_.prepare("SELECT value FROM SongHistoryJournalState WHERE key = ?1");
    if (!s.valid()) return std::nullopt;
    s.bind(1, key);
    if (!s.next()) return std::nullopt;
    return s.int64(0);
}

// The key is the primary key, so the new value replaces the old one. There is no transaction in
// here: callers that write several keys together open one around the calls.
bool SongHistoryJournalStore::setInteger(const char* key, std::int64_t value, std::string* error) {
    auto s = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalState (key, value) VALUES (?1, ?2)", error);
    if (!s.valid()) return false;
    s.bind(1, key).bind(2, value);
    return s.run(error);
}

// Creates the tables and the device identifier in one transaction, so an identifier is given out
// only once it is committed. It can run at every start, since the schema uses IF NOT EXISTS and a
// stored identifier is kept.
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
    // A value that does not parse, or the nil identifier, is replaced like a missing one, because
    // two stores with the same identifier would write to one journal.
    if (!device || device->isNil()) {
        device = Uuid::random();
        auto write = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalState (key, value) VALUES ('deviceID', ?1)",
                                 error);
        if (!write.valid() || !write.bind(1, device->uuidString()).run(error)) return std::nullopt;
    }
    if (!transaction.commit(error)) return std::nullopt;
    return device;
}

// Translates a local row to the name under which other devices know it. With own device A, row 7
// merged from B's entry 41 gives (B, 41), while row 8 recorded here has no origin row and gives
// (A, 8). A row reached by several origins gives one of them.
std::pair<Uuid, std::int64_t> SongHistoryJournalStore::origin(const Uuid& own, std::int64_t entryID) {
    auto s = db_.prepare("SELECT device, originID FROM SongHistoryOrigin WHERE entryID = ?1");
    if (s.valid() && s.bind(1, entryID).next()) {
        if (auto device = Uuid::parse(s.text(0))) return {*device, s.int64(1)};
    }
    return {own, entryID};
}

// Merges one chunk of records in a single transaction and gives the number of entries added or
// newly hidden. A failure or a stop returns before the commit, so the read position never gets
// ahead of the rows. Applying the same records again changes nothing, because known origins are
// passed over and hiding affects visible rows only.
std::optional<int> SongHistoryJournalStore::apply(const Uuid& own, const std::vector<Record>& records,
                                                  std::string* error, const std::optional<ReadThrough>& through,
                                                  const std::atomic<bool>* stop) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return std::nullopt;
    }
    auto find = db_.prepare("SELECT entryID, hidden FROM SongHistoryOrigin WHERE device = ?1 AND originID = ?2", error);
    // One statement serves entries and hides in either order of arrival. A hide for (B, 41) read
    // first stores a null entryID with hidden 1. When the entry comes and gets row 90, coalesce
    // fills in 90 and max keeps hidden at 1. A later hide binds null again and leaves the 90 in
    // place.
    auto note = db_.prepare(
        "INSERT INTO SongHistoryOrigin (device, originID, entryID, hidden) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (device, originID) DO UPDATE SET entryID = coalesce(excluded.entryID, entryID), "
        "hidden = max(hidden, excluded.hidden)",
        error);
    // The isHidden = 0 condition makes changes() tell a new hide from a repeated one.
    auto hide = db_.prepare("UPDATE SongHistoryEntry SET isHidden = 1 WHERE id = ?1 AND isHidden = 0", error);
    // The trigger notes every hide; one that came from a journal is not written back.
    auto unnote = db_.prepare("DELETE FROM SongHistoryHideOutbox WHERE entryID = ?1", error);
    auto isMerged = db_.prepare("SELECT 1 FROM SongHistoryOrigin WHERE entryID = ?1", error);
    // Journals of one store under two identifiers (a copied data folder's old
    // and new one) carry the same song twice. Two such entries of one device
    // are two songs; merged rows first. Looked up by time: one station's name
    // may stand on every row.
    auto same = db_.prepare(
        "SELECT e.id, EXISTS (SELECT 1 FROM SongHistoryOrigin o WHERE o.entryID = e.id) AS merged "
        "FROM SongHistoryEntry e INDEXED BY SongHistoryEntry_timestamp "
        "WHERE e.timestamp BETWEEN ?1 - 0.001 AND ?1 + 0.001 AND e.title = ?2 AND e.artist = ?3 AND e.stationName = ?4 "
        "AND NOT EXISTS (SELECT 1 FROM SongHistoryOrigin o WHERE o.entryID = e.id AND o.device = ?5) "
        "ORDER BY merged DESC LIMIT 1",
        error);
    // The statements are prepared once and reset for each record. If one cannot be prepared,
    // nothing has been changed yet.
    if (!find.valid() || !note.valid() || !hide.valid() || !unnote.valid() || !isMerged.valid() || !same.valid()) {
        return std::nullopt;
    }

    int changed = 0;
    // Hides a row on behalf of a journal. An id with no row, such as a pruned entry, is not an
    // error: the update touches nothing and the count stays as it is.
    auto hideLocal = [&](std::int64_t entryID) {
        hide.reset();
        if (!hide.bind(1, entryID).run(error)) return false;
        // The outbox note is taken back only when this update did the hiding. If the user had
        // hidden the row before, the note waiting there is a local hide that still has to be
        // written.
        if (db_.changes() > 0) {
            ++changed;
            unnote.reset();
            if (!unnote.bind(1, entryID).run(error)) return false;
        }
        return true;
    };
    // The records of a journal tend to name the same device over and over, so the last answer for
    // each case is kept here and saves a query per record. An empty optional compares unequal to
    // any identifier, so the first record does look it up.
    std::optional<Uuid> former;  // the last device found to be a former identifier of ours
    std::optional<Uuid> notFormer;
    for (const auto& record : records) {
        // A slow store (a sanitizer build, a busy disk) must not hold up a quit for a whole chunk.
        if (stop && stop->load()) {
            if (error) *error = "stopped";
            return std::nullopt;
        }
        if (const auto* entry = std::get_if<EntryRecord>(&record)) {
            if (entry->device == own) continue;  // ours already
            if (entry->device != notFormer) {
                if (entry->device == former || isFormerDevice(entry->device)) {
                    former = entry->device;
                    // A journal under a former identifier can hold our lines and another store's.
                    // The ones that match a row recorded here are passed over; the rest go on and
                    // are merged like those of any other device.
                    if (holdsOwn(entry->originID, entry->entry)) continue;  // ours, written before the change
                } else {
                    notFormer = entry->device;
                }
            }
            const std::string device = entry->device.uuidString();
            find.reset();
            find.bind(1, device).bind(2, entry->originID);
            bool hidden = false;
            if (find.next()) {
                // An entryID means the entry was merged earlier, even if its row has been pruned
                // since, so it does not come back. A null entryID is left by a hide that was read
                // before its entry.
                if (!find.isNull(0)) continue;  // merged before
                hidden = find.int64(1) != 0;
            }
            same.reset();
            // The time is compared within a thousandth of a second on either side, so 100.0004 and
            // 100.0000 with equal title, artist and station are one song. Binding the device as ?5
            // leaves out rows this device has supplied already.
            same.bind(1, secondsSince1970(entry->entry.timestamp))
                .bind(2, entry->entry.title)
                .bind(3, entry->entry.artist)
                .bind(4, entry->entry.stationName)
                .bind(5, device);
            if (same.next()) {
                // Held already. A merged row is reached by this identifier too
                // (its hides then apply); one recorded here keeps its own.
                const std::int64_t held = same.int64(0);
                // No origin is noted for a row recorded here. An origin row would make it count as
                // merged, and it would drop out of our own exports.
                if (same.int64(1) == 0) continue;
                note.reset();
                if (!note.bind(1, device).bind(2, entry->originID).bind(3, held).bind(4, hidden).run(error)) {
                    return std::nullopt;
                }
                // A hide that arrived ahead of this entry takes effect now on the row already
                // held.
                if (hidden && !hideLocal(held)) return std::nullopt;
                continue;
            }
            SongHistoryEntry row = entry->entry;
            // A hide read earlier is put into the row before it is inserted. The trigger watches
            // updates of isHidden and not inserts, so this hide does not land in the outbox.
            row.isHidden = hidden;
            const auto id = context_.insert(row, error);
            if (!id) return std::nullopt;
            note.reset();
            // The link from origin to new row is committed together with the row. Without it the
            // next reading of this line would not know the entry by its origin.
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
            // Another device hid an entry recorded here. If that entry has been pruned, this does
            // nothing.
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
        // The null stands for no new knowledge about the row: a known entryID survives it, and an
        // unknown origin gets a row with hidden set that waits for its entry.
        if (!note.bind(1, origin).bind(2, hidden.originID).bind(3, nullptr).bind(4, true).run(error)) {
            return std::nullopt;
        }
    }
    // The position moves on even when the chunk held no usable record, so bad lines are not read
    // and logged again at the next pass.
    if (through && !setPosition(through->device, through->position, error)) return std::nullopt;
    if (!transaction.commit(error)) return std::nullopt;
    return changed;
}

// Collects one export pass: the next entries recorded here, up to kEntriesPerPass, and the hides
// to be written. Nothing is marked here; the marks move in markWritten once the lines are on disk.
// A rebuild starts again at id 0, and present names the lines the file holds already.
std::optional<SongHistoryJournalStore::Pending> SongHistoryJournalStore::pending(const Uuid& own, bool rebuild,
                                                                                const Present* present) {
    Pending result;
    result.rebuild = rebuild;
    const std::int64_t after = rebuild ? 0 : integer("exportedThrough").value_or(0);
    auto ids = db_.prepare(kOwnEntries);
    if (!ids.valid()) return std::nullopt;
    ids.bind(1, after).bind(2, kEntriesPerPass);
    std::vector<std::int64_t> entryIDs;
    while (ids.next()) entryIDs.push_back(ids.int64(0));
    for (const auto id : entryIDs) {
        // Set before the skip below, so that a pass whose entries are all in the file still moves
        // the export mark forward.
        result.lastEntryID = id;
        if (present && present->entries.contains(id)) continue;
        auto entry = context_.entry(SongHistoryEntryID{id});
        // An entry that cannot be read ends the whole pass. Skipping it would let the mark move
        // beyond an entry that was never written.
        if (!entry) return std::nullopt;
        result.lines += formatEntry(own, id, *entry);
    }
    // Two lists are kept apart: result.hides are the outbox rows to delete afterwards, and hidden
    // is what gets a line. They differ on a rebuild, where rows hidden long ago have left the
    // outbox but are missing from the new file.
    std::vector<std::int64_t> hidden;
    auto outbox = db_.prepare("SELECT entryID FROM SongHistoryHideOutbox ORDER BY entryID");
    if (!outbox.valid()) return std::nullopt;
    while (outbox.next()) result.hides.push_back(outbox.int64(0));
    hidden = result.hides;
    if (rebuild) {
        // This covers hidden rows of the entire store, including ones whose entries follow in a
        // later pass. Readers keep a hide that comes before its entry, so the order does no harm.
        auto all = db_.prepare("SELECT id FROM SongHistoryEntry WHERE isHidden != 0 ORDER BY id");
        if (!all.valid()) return std::nullopt;
        while (all.next()) hidden.push_back(all.int64(0));
        // An outbox row that is hidden now is in both lists, and sorting first brings the two
        // copies together for unique.
        std::sort(hidden.begin(), hidden.end());
        hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    }
    for (const auto id : hidden) {
        // A hide goes out under the entry's original device and id, since a local row number means
        // nothing to another store.
        const auto [device, originID] = origin(own, id);
        if (present && present->hides.contains({device, originID})) continue;
        result.lines += formatHide(own, device, originID);
    }
    return result;
}

// Records that the lines of a pass are in the file, so it must follow a successful append. If the
// process ends between the two, the same lines are written again next time, and readers pass over
// entries they have merged.
bool SongHistoryJournalStore::markWritten(const Pending& pending, std::uint64_t fileSize, std::uint64_t fileInode,
                                          std::string* error) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return false;
    }
    // A rebuild may move the mark back. With the mark at 5000 and a first pass covering ids 1 to
    // 1000, it becomes 1000 and the next passes go on from there. An ordinary pass without entries
    // has nothing higher and leaves the mark alone.
    if (pending.rebuild || pending.lastEntryID > integer("exportedThrough").value_or(0)) {
        if (!setInteger("exportedThrough", pending.lastEntryID, error)) return false;
    }
    auto done = db_.prepare("DELETE FROM SongHistoryHideOutbox WHERE entryID = ?1", error);
    if (!done.valid()) return false;
    // Just the hides listed in this pass leave the outbox; one noted in the meantime stays for the
    // next.
    for (const auto id : pending.hides) {
        done.reset();
        if (!done.bind(1, id).run(error)) return false;
    }
    // The next export compares these two numbers with the file it finds, to tell whether it is
    // still the one written here.
    if (!setInteger("ownSize", static_cast<std::int64_t>(fileSize), error) ||
        !setInteger("ownInode", static_cast<std::int64_t>(fileInode), error)) {
        return false;
    }
    return transaction.commit(error);
}

// Builds the full text of a replacement journal of at most budget bytes. Hides are taken before
// entries and newer before older, so what falls out for lack of room is old. The number of lines
// left out goes to left.
std::optional<SongHistoryJournalStore::Compacted> SongHistoryJournalStore::compacted(const Uuid& own,
                                                                                    std::uint64_t budget,
                                                                                    std::size_t* left) {
    Compacted result;
    std::size_t leftOut = 0;
    auto outbox = db_.prepare("SELECT entryID FROM SongHistoryHideOutbox ORDER BY entryID");
    if (!outbox.valid()) return std::nullopt;
    while (outbox.next()) result.hides.push_back(outbox.int64(0));
    // SQLite keeps in sqlite_sequence the highest id an AUTOINCREMENT table has given out. Using
    // it as the mark covers pruned entries and those left out for lack of room, so later exports
    // do not append them again.
    auto last = db_.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'SongHistoryEntry'");
    if (!last.valid()) return std::nullopt;
    if (last.next()) result.lastEntryID = last.int64(0);
    // Hides first: a reader that meets a hide before its entry keeps it hidden.
    std::string hides;
    auto ownHidden = db_.prepare(
        "SELECT id FROM SongHistoryEntry WHERE isHidden != 0 AND id NOT IN "
        "(SELECT entryID FROM SongHistoryOrigin WHERE entryID IS NOT NULL) ORDER BY id DESC");
    // A row known by several origins gives a hide line for each of them, so a reader finds it
    // under whichever name it has merged.
    auto mergedHidden = db_.prepare(
        "SELECT o.device, o.originID FROM SongHistoryOrigin o JOIN SongHistoryEntry e ON e.id = o.entryID "
        "WHERE e.isHidden != 0 ORDER BY e.id DESC");
    if (!ownHidden.valid() || !mergedHidden.valid()) return std::nullopt;
    const auto fits = [&](const std::string& line) { return hides.size() + result.lines.size() + line.size() <= budget; };
    while (ownHidden.next()) {
        // A line that does not fit is counted and the loop goes on, so a shorter hide further down
        // can still be taken.
        std::string line = formatHide(own, own, ownHidden.int64(0));
        if (fits(line)) hides += line; else ++leftOut;
    }
    while (mergedHidden.next()) {
        const auto device = Uuid::parse(mergedHidden.text(0));
        if (!device) continue;
        std::string line = formatHide(own, *device, mergedHidden.int64(1));
        if (fits(line)) hides += line; else ++leftOut;
    }
    // Then the visible entries recorded here, newest first, written oldest first.
    auto ids = db_.prepare(
        "SELECT id FROM SongHistoryEntry WHERE isHidden = 0 AND id NOT IN "
        "(SELECT entryID FROM SongHistoryOrigin WHERE entryID IS NOT NULL) ORDER BY id DESC");
    if (!ids.valid()) return std::nullopt;
    std::vector<std::string> entries;
    std::size_t entryBytes = 0;
    // After the first entry that does not fit, the older ones are only counted, so the entries
    // kept are an unbroken run of the newest. With a budget of 1000, hides of 300 and entries of
    // 400, 350 and 100 bytes, the first brings the sum to 700, the second would make 1050 and is
    // left out, and so is the third although it would fit.
    bool full = false;
    while (ids.next()) {
        if (full) {
            ++leftOut;
            continue;
        }
        const auto entry = context_.entry(SongHistoryEntryID{ids.int64(0)});
        if (!entry) return std::nullopt;
        std::string line = formatEntry(own, entry->id.rawValue, *entry);
        if (hides.size() + entryBytes + line.size() > budget) {
            full = true;
            ++leftOut;
            continue;
        }
        entryBytes += line.size();
        entries.push_back(std::move(line));
    }
    result.lines = std::move(hides);
    result.lines.reserve(result.lines.size() + entryBytes);
    // The entries were collected newest first; walking backwards puts them in the order in which
    // ordinary appends would have written them.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) result.lines += *it;
    if (left) *left = leftOut;
    return result;
}

// The counterpart of markWritten for a replaced file, to be called after the rename. The export
// mark moves forward here but never back, since what was left out of the file is not to be
// exported again.
bool SongHistoryJournalStore::markCompacted(const Compacted& compacted, std::uint64_t fileSize,
                                            std::uint64_t fileInode, std::string* error) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return false;
    }
    if (compacted.lastEntryID > integer("exportedThrough").value_or(0)) {
        if (!setInteger("exportedThrough", compacted.lastEntryID, error)) return false;
    }
    auto done = db_.prepare("DELETE FROM SongHistoryHideOutbox WHERE entryID = ?1", error);
    if (!done.valid()) return false;
    for (const auto id : compacted.hides) {
        done.reset();
        if (!done.bind(1, id).run(error)) return false;
    }
    // The whole new file was written by this store, so it counts as checked up to its end and
    // checkOwn starts with what is appended later.
    if (!setInteger("ownSize", static_cast<std::int64_t>(fileSize), error) ||
        !setInteger("ownInode", static_cast<std::int64_t>(fileInode), error) ||
        !setCheckedOwn({fileInode, fileSize}, error)) {
        return false;
    }
    return transaction.commit(error);
}

// Checks one batch of rows for songs merged twice. True means another batch may follow, false that
// the check is finished, and nothing that it failed, with the mark left where it was.
std::optional<bool> SongHistoryJournalStore::mergeDuplicates(int batch, int* removed, std::string* error) {
    const std::int64_t from = integer("duplicatesCheckedThrough").value_or(0);
    // The mark is set to -1 once the last batch is done, so the check runs through a store once
    // and later starts skip it.
    if (from < 0) return false;
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return std::nullopt;
    }
    // A merged row and an earlier merged one of the same song from another
    // device (two songs of one device stay two). A hide that came with the
    // row goes to the one kept; one made here was of a copy. By time, as in
    // apply: "earlier id" alone would read every earlier row.
    auto rows = db_.prepare(
        "SELECT d.id, EXISTS (SELECT 1 FROM SongHistoryOrigin oh WHERE oh.entryID = d.id AND oh.hidden != 0), "
        "(SELECT k.id FROM SongHistoryEntry k INDEXED BY SongHistoryEntry_timestamp "
        "WHERE k.timestamp BETWEEN d.timestamp - 0.001 AND d.timestamp + 0.001 AND k.id < d.id "
        "AND k.title = d.title AND k.artist = d.artist AND k.stationName = d.stationName "
        "AND EXISTS (SELECT 1 FROM SongHistoryOrigin od WHERE od.entryID = d.id) "
        "AND EXISTS (SELECT 1 FROM SongHistoryOrigin ok WHERE ok.entryID = k.id) "
        "AND NOT EXISTS (SELECT 1 FROM SongHistoryOrigin ok JOIN SongHistoryOrigin od ON od.device = ok.device "
        "WHERE ok.entryID = k.id AND od.entryID = d.id) ORDER BY k.id LIMIT 1) "
        "FROM SongHistoryEntry d WHERE d.id > ?1 ORDER BY d.id LIMIT ?2",
        error);
    if (!rows.valid()) return std::nullopt;
    rows.bind(1, from).bind(2, batch);
    // The pairs are gathered before anything is changed, so the query does not run over a table
    // that is losing rows.
    struct Twice {
        std::int64_t id;
        bool hidden;
        std::int64_t kept;
    };
    std::vector<Twice> twice;
    std::int64_t last = from;
    int seen = 0;
    while (rows.next()) {
        ++seen;
        last = rows.int64(0);
        // The third column is null when no earlier copy was found, which is the usual case.
        if (!rows.isNull(2)) twice.push_back({last, rows.int64(1) != 0, rows.int64(2)});
    }
    auto move = db_.prepare("UPDATE SongHistoryOrigin SET entryID = ?2 WHERE entryID = ?1", error);
    auto hide = db_.prepare("UPDATE SongHistoryEntry SET isHidden = 1 WHERE id = ?1 AND isHidden = 0", error);
    if (!move.valid() || !hide.valid()) return std::nullopt;
    for (const auto& row : twice) {
        move.reset();
        // The origins move to the row that is kept before the copy is removed. Journals read again
        // then still find the entry as merged, and later hides under either origin reach the
        // remaining row.
        if (!move.bind(1, row.id).bind(2, row.kept).run(error)) return std::nullopt;
        hide.reset();
        // Unlike in apply, the note the trigger puts in the outbox stays, so this hide is also
        // written out with the next export.
        if (row.hidden && !hide.bind(1, row.kept).run(error)) return std::nullopt;
        if (!context_.remove(SongHistoryEntryID{row.id}, error)) return std::nullopt;
    }
    // A full batch means there may be more rows. With 2000 rows and a batch of 1000, the first two
    // calls give true and the third sees no rows, stores -1 and gives false.
    const bool more = seen == batch;
    if (!setInteger("duplicatesCheckedThrough", more ? last : -1, error)) return std::nullopt;
    if (!transaction.commit(error)) return std::nullopt;
    // Added after the commit, so a batch that failed does not count.
    if (removed) *removed += static_cast<int>(twice.size());
    return more;
}

// Zeros, when nothing was noted yet, match no real file, and the export then treats what it finds
// as not written here.
SongHistoryJournalStore::OwnFile SongHistoryJournalStore::ownFile() {
    return {static_cast<std::uint64_t>(integer("ownSize").value_or(0)),
            static_cast<std::uint64_t>(integer("ownInode").value_or(0))};
}

// A device never read gives an empty position. Its inode does not match the file, so reading
// starts at the first byte.
SongHistoryJournalStore::Position SongHistoryJournalStore::position(const Uuid& device) {
    auto s = db_.prepare("SELECT inode, offset FROM SongHistoryJournalFile WHERE device = ?1");
    if (!s.valid() || !s.bind(1, device.uuidString()).next()) return {};
    return {static_cast<std::uint64_t>(s.int64(0)), static_cast<std::uint64_t>(s.int64(1))};
}

// apply calls this within its own transaction; that is what ties the position to the rows of the
// same chunk.
bool SongHistoryJournalStore::setPosition(const Uuid& device, const Position& position, std::string* error) {
    auto s = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalFile (device, inode, offset) VALUES (?1, ?2, ?3)",
                         error);
    if (!s.valid()) return false;
    s.bind(1, device.uuidString())
        .bind(2, static_cast<std::int64_t>(position.inode))
        .bind(3, static_cast<std::int64_t>(position.offset));
    return s.run(error);
}

bool SongHistoryJournalStore::isFormerDevice(const Uuid& device) {
    auto s = db_.prepare("SELECT 1 FROM SongHistoryFormerDevice WHERE device = ?1");
    return s.valid() && s.bind(1, device.uuidString()).next();
}

// Tells whether row id was recorded here and is the song in the line. missing separates the two
// kinds of no: true when there is no such row, false when the id belongs to a merged entry or to a
// different song.
bool SongHistoryJournalStore::holdsOwn(std::int64_t id, const SongHistoryEntry& line, bool* missing) {
    if (missing) *missing = false;
    auto merged = db_.prepare("SELECT 1 FROM SongHistoryOrigin WHERE entryID = ?1");
    if (!merged.valid() || merged.bind(1, id).next()) return false;  // another device's entry here
    const auto local = context_.entry(SongHistoryEntryID{id});
    if (!local) {
        if (missing) *missing = true;
        return false;
    }
    // Only the hidden flag of an entry ever changes after it is written.
    return local->title == line.title && local->artist == line.artist && local->stationName == line.stationName &&
           std::chrono::abs(local->timestamp - line.timestamp) < std::chrono::milliseconds(1);
}

// Decides whether this store can have written a line found in its own journal. One false is enough
// for checkOwn to give up the identifier, so entries and hides of rows pruned since must still be
// recognised.
bool SongHistoryJournalStore::wrote(const Uuid& own, const Record& record) {
    if (const auto* entry = std::get_if<EntryRecord>(&record)) {
        bool missing = false;
        if (holdsOwn(entry->originID, entry->entry, &missing)) return true;
        if (!missing) return false;
        // Gone since (pruned): ours when this store had already given out the id.
        auto s = db_.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'SongHistoryEntry'");
        // Row ids are not reused, so a missing row with an id up to the highest one given out was
        // once ours. With the sequence at 500, a line for id 320 passes as a pruned entry, while
        // one for id 501 must come from another store.
        return s.valid() && s.next() && entry->originID <= s.int64(0);
    }
    const auto& hide = std::get<HideRecord>(record);
    if (hide.origin == own) {
        auto merged = db_.prepare("SELECT 1 FROM SongHistoryOrigin WHERE entryID = ?1");
        // origin() names a merged row by its device, so this store writes hides under its own
        // identifier just for rows recorded here.
        if (!merged.valid() || merged.bind(1, hide.originID).next()) return false;
        const auto local = context_.entry(SongHistoryEntryID{hide.originID});
        if (!local) {
            auto s = db_.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'SongHistoryEntry'");
            return s.valid() && s.next() && hide.originID <= s.int64(0);
        }
        // The outbox gets an entry when it is hidden, so a hide line for an entry still visible
        // here was written elsewhere.
        return local->isHidden;
    }
    // A hide of another device's entry: written here only after hiding it here.
    auto s = db_.prepare("SELECT o.hidden, e.isHidden FROM SongHistoryOrigin o LEFT JOIN SongHistoryEntry e "
                         "ON e.id = o.entryID WHERE o.device = ?1 AND o.originID = ?2");
    if (!s.valid() || !s.bind(1, hide.origin.uuidString()).bind(2, hide.originID).next()) return false;
    // The left join keeps the origin when its row is gone. A known hide, a pruned row or a row
    // hidden now each explain the line; an origin not known at all was ruled out above.
    return s.int64(0) != 0 || s.isNull(1) || s.int64(1) != 0;
}

// The file and the offset up to which this store's own journal has been found to hold its own
// lines.
SongHistoryJournalStore::Position SongHistoryJournalStore::checkedOwn() {
    return {static_cast<std::uint64_t>(integer("ownCheckedInode").value_or(0)),
            static_cast<std::uint64_t>(integer("ownCheckedOffset").value_or(0))};
}

bool SongHistoryJournalStore::setCheckedOwn(const Position& position, std::string* error) {
    return setInteger("ownCheckedInode", static_cast<std::int64_t>(position.inode), error) &&
           setInteger("ownCheckedOffset", static_cast<std::int64_t>(position.offset), error);
}

// Gives the store a new identifier after another store was found writing under the old one. The
// changes are made in one transaction, so the new identifier never appears with the old export
// marks. shared holds the ids that mean the same song in both stores.
std::optional<Uuid> SongHistoryJournalStore::changeDevice(const Uuid& old, const std::vector<std::int64_t>& shared,
                                                          std::string* error) {
    store::Transaction transaction(db_);
    if (!transaction.active()) {
        if (error) *error = db_.errorMessage();
        return std::nullopt;
    }
    const std::string oldText = old.uuidString();
    // Remembered so that apply can recognise lines this store wrote itself before the change.
    auto former = db_.prepare("INSERT OR IGNORE INTO SongHistoryFormerDevice (device) VALUES (?1)", error);
    if (!former.valid() || !former.bind(1, oldText).run(error)) return std::nullopt;
    auto note = db_.prepare(
        "INSERT OR IGNORE INTO SongHistoryOrigin (device, originID, entryID, hidden) "
        "SELECT ?1, id, id, isHidden FROM SongHistoryEntry WHERE id = ?2",
        error);
    if (!note.valid()) return std::nullopt;
    // From here on the shared entries count as merged from the old identifier. They keep one
    // common name across the stores and are not exported again under the new one. An id without a
    // row adds nothing, because the insert selects from the entry table.
    for (const auto id : shared) {
        note.reset();
        if (!note.bind(1, oldText).bind(2, id).run(error)) return std::nullopt;
    }
    const Uuid device = Uuid::random();
    auto write = db_.prepare("INSERT OR REPLACE INTO SongHistoryJournalState (key, value) VALUES ('deviceID', ?1)",
                             error);
    if (!write.valid() || !write.bind(1, device.uuidString()).run(error)) return std::nullopt;
    // The new journal starts empty: everything still ours is written to it.
    auto forget = db_.prepare("DELETE FROM SongHistoryJournalState WHERE key IN "
                              "('exportedThrough', 'ownSize', 'ownInode', 'ownCheckedInode', 'ownCheckedOffset')",
                              error);
    if (!forget.valid() || !forget.run(error)) return std::nullopt;
    auto reread = db_.prepare("DELETE FROM SongHistoryJournalFile WHERE device = ?1", error);
    // Without a read position the old journal is read from its start as another device's, which
    // brings in the songs of the other store.
    if (!reread.valid() || !reread.bind(1, oldText).run(error)) return std::nullopt;
    if (!transaction.commit(error)) return std::nullopt;
    return device;
}

// ----- files -------------------------------------------------------------------

// Lives on the store's thread: every member is used only there.
class SongHistoryJournal::Core : public std::enable_shared_from_this<SongHistoryJournal::Core> {
public:
    using Perform = std::function<void(std::function<void(SongHistoryContext*)>)>;

    // The folder, the limits and perform stay as given here. alive expires with the outer journal,
    // and perform queues further work for the store's thread instead of running it at once.
    Core(fs::path folder, rt::NotificationCenter& center, std::weak_ptr<void> alive, Limits limits, Perform perform)
        : folder_(std::move(folder)), center_(&center), alive_(std::move(alive)), limits_(limits),
          perform_(std::move(perform)) {}

    // Loads the identifier and finishes the check for duplicates. If the identifier cannot be had,
    // own_ stays empty and imports and exports do nothing for the rest of the run.
    void setUp(SongHistoryContext* context) {
        if (!context) return;
        std::string error;
        SongHistoryJournalStore journal(*context);
        own_ = journal.prepare(&error);
        if (!own_) {
            syncLogger().error("History journal unavailable: " + error);
            return;
        }
        int removed = 0;
        // A failed batch gives nothing, which value_or(false) turns into the end of the loop, so
        // an error is logged once and not repeated. The next start goes on from the stored mark.
        for (std::optional<bool> more = true; more.value_or(false) && !stopped_;) {
            more = journal.mergeDuplicates(kEntriesPerPass, &removed, &error);
            if (!more) syncLogger().error("History store not checked for songs merged twice: " + error);
        }
        if (removed > 0) {
            syncLogger().info("History store held " + std::to_string(removed) + " songs twice; each is one entry now");
            announce(removed);
        }
    }

    void importAll(SongHistoryContext* context) {
        if (!context || !own_) return;
        // Comes before the listing because it may replace own_. The comparison below then lets the
        // old journal through as another device's.
        checkOwn(*context);
        std::error_code ec;
        std::vector<Uuid> devices;
        std::size_t seen = 0;
        fs::directory_iterator it(folder_, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            auto device = deviceForFileName(name);
            if (!device || *device == *own_) continue;
            // Counts other devices' journals only. Which ones fall beyond the limit depends on the
            // order in which the folder lists them.
            if (++seen > kMaxJournals) {
                syncLogger().error("History journal folder holds too many journals; the rest is ignored");
                break;
            }
            devices.push_back(*device);
        }
        // An error part way ends the listing, but the journals found up to then are still read.
        if (ec) syncLogger().error("Cannot list history journals in " + folder_.string() + ": " + ec.message());
        int changed = 0;
        for (const auto& device : devices) {
            if (stopped_) break;
            changed += importOne(*context, device);
        }
        // One announcement covers the whole folder, so a start with many journals causes a single
        // refresh.
        announce(changed);
    }

    void importNames(SongHistoryContext* context, const std::vector<std::string>& names) {
        if (!context || !own_) return;
        int changed = 0;
        for (const auto& name : names) {
            const auto device = deviceForFileName(name);
            // Names that belong to no journal are passed over.
            if (!device) continue;
            if (*device == *own_) {
                // Another writer under our identifier shows here first.
                if (checkOwn(*context)) exportPending(context);
                continue;
            }
            changed += importOne(*context, *device);
        }
        announce(changed);
    }

    // Writes what is pending, one pass after another. With 2500 new entries the passes carry 1000,
    // 1000 and 500, and a fourth finds nothing and ends the loop. Each pass is marked before the
    // next is collected, so a stop in between loses at most the marking of one pass.
    void exportPending(SongHistoryContext* context) {
        if (!context || !own_) return;
        // The check may change own_, so the file name is made after it; otherwise new lines would
        // go to a journal that two stores share.
        checkOwn(*context);
        SongHistoryJournalStore journal(*context);
        const fs::path file = folder_ / fileName(*own_);
        std::optional<SongHistoryJournalStore::Present> present;
        for (bool first = true;; first = false) {
            if (stopped_) return;
            struct stat st {};
            bool rebuild = false;
            if (::lstat(file.c_str(), &st) != 0) {
                // Only a file that is not there means start again. After any other error the
                // journal may well exist, and rewriting everything into it would be wrong.
                if (errno != ENOENT) {
                    syncLogger().error("Cannot read history journal " + file.string() + ": " + errnoText());
                    return;
                }
                // Just the first pass may start over. A rebuild in every pass would begin at id 0
                // each time and never come to an end.
                rebuild = first;  // lost or never written: everything again
            } else if (!S_ISREG(st.st_mode)) {
                syncLogger().error("History journal " + file.string() + " is not a regular file; not written");
                return;
            } else if (first) {
                const auto known = journal.ownFile();
                // Another inode, or a file shorter than the size noted, is not the file this store
                // last wrote. With 5000 bytes noted, a file of 3000 leads to a rebuild; one of
                // 6000 with the same inode does not, since checkOwn looks at added lines.
                rebuild = known.inode != static_cast<std::uint64_t>(st.st_ino) ||
                          known.size > static_cast<std::uint64_t>(st.st_size);
                // A file this store has not written here (a copy of its
                // journal in this cloud folder): only what it lacks is added.
                if (rebuild && st.st_size > 0) {
                    present = holds(file);
                    // Without the full list of lines in the file the export cannot tell what it
                    // lacks, so it waits for a later call.
                    if (!present) return;
                }
            }
            const auto pending = journal.pending(*own_, rebuild, present ? &*present : nullptr);
            if (!pending) break;
            // With a copy found, its size and inode are noted even when it lacks nothing.
            if (pending->lines.empty() && !present) break;
            std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
            std::uint64_t inode = static_cast<std::uint64_t>(st.st_ino);
            // append replaces size and inode with those after the write; without new lines the
            // values from lstat stand.
            if (!pending->lines.empty() && !append(file, pending->lines, size, inode)) return;
            std::string error;
            if (!journal.markWritten(*pending, size, inode, &error)) {
                syncLogger().error("History journal bookkeeping failed: " + error);
                return;
            }
            // A pass that carried hides alone, or one that found a copied file complete, has been
            // marked and needs no successor.
            if (pending->lastEntryID == 0) break;  // no more entries to page through
        }
        // Runs once the passes are done, so the replacement is built from a store whose exports
        // are up to date.
        compactIfLong(*context);
    }

    // Called from any thread; the store's thread stops at its next chunk.
    void stop() { stopped_ = true; }

private:
    // The lines this store's journal `file` holds already.
    std::optional<SongHistoryJournalStore::Present> holds(const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            syncLogger().error("Cannot read history journal " + file.string() + ": " + errnoText());
            return std::nullopt;
        }
        struct stat st {};
        SongHistoryJournalStore::Present present;
        if (::fstat(fd, &st) == 0) {
            // Reads up to the size at opening. Lines that do not parse are left out of the sets,
            // so their entries count as lacking and are written anew.
            scan(fd, *own_, 0, static_cast<std::uint64_t>(st.st_size),
                 [&](std::vector<Record>& records, std::vector<LineError>&, std::uint64_t) {
                     for (const auto& record : records) {
                         if (const auto* entry = std::get_if<EntryRecord>(&record)) {
                             present.entries.insert(entry->originID);
                         } else {
                             const auto& hide = std::get<HideRecord>(record);
                             // A hide is known by device and id together, since the same number
                             // occurs in several devices' journals.
                             present.hides.insert({hide.origin, hide.originID});
                         }
                     }
                     return true;
                 });
        }
        ::close(fd);
        // A stop cuts the reading short, and a partial list would make lines already in the file
        // look absent.
        if (stopped_) return std::nullopt;
        return present;
    }

    void announce(int changed) {
        // Reading a journal that brought nothing new causes no refresh.
        if (changed == 0) return;
        // Checked on the main queue, where the journal (and with it the
        // centre's user) goes away.
        rt::post([center = center_, alive = alive_] {
            if (alive.lock()) center->post(notification::historyRefreshRequested);
        });
    }

    // Feeds one journal's bytes from `from` to `to` through a parser in
    // chunks; `take` gets each chunk's records and errors and says whether to
    // go on. Gives the offset past the last whole line read.
    std::uint64_t scan(int fd, const Uuid& device, std::uint64_t from, std::uint64_t to,
                       const std::function<bool(std::vector<Record>&, std::vector<LineError>&, std::uint64_t)>& take) {
        JournalParser parser(device, from);
        // Two offsets run here: at is how far bytes were read, and the parser's committed offset
        // is the end of the last whole line. With bytes read to 1024 and the last line ending at
        // 900, the result is 900, and the next scan reads the unfinished line again from its
        // start.
        std::uint64_t at = from;
        std::string buffer(kReadChunk, '\0');
        while (at < to && !stopped_) {
            // pread leaves the descriptor's own offset alone, so checkOwn can scan the same
            // descriptor twice. The length is cut so that nothing beyond to is read.
            const ssize_t n = ::pread(fd, buffer.data(), std::min<std::uint64_t>(kReadChunk, to - at),
                                      static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ends sooner than its noted size; what was read so far stays
            // valid.
            if (n <= 0) break;
            at += static_cast<std::uint64_t>(n);
            std::vector<Record> records;
            std::vector<LineError> errors;
            parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), records, errors);
            if (!take(records, errors, parser.committed())) break;
        }
        return parser.committed();
    }

    // Reads what is new in this store's own journal. A line this store did
    // not write means another store writes under the same identifier (a data
    // folder copied to another computer): this store takes a new one. True
    // when it did.
    bool checkOwn(SongHistoryContext& context) {
        SongHistoryJournalStore journal(context);
        // A copy, because own_ is replaced further down while the old name is still needed.
        const Uuid old = *own_;
        const fs::path file = folder_ / fileName(old);
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const auto inode = static_cast<std::uint64_t>(st.st_ino);
        auto start = journal.checkedOwn();
        // The check goes on where the last one ended, unless the file is another one or has
        // shrunk; then it covers everything.
        if (start.inode != inode || start.offset > size) start = {inode, 0};
        bool foreign = false;
        const std::uint64_t checked =
            scan(fd, old, start.offset, size, [&](std::vector<Record>& records, std::vector<LineError>&, std::uint64_t) {
                for (const auto& record : records) {
                    if (!journal.wrote(old, record)) {
                        foreign = true;
                        // A single foreign line settles the matter, so the rest is not scanned
                        // here.
                        return false;
                    }
                }
                return true;
            });
        if (!foreign) {
            std::string error;
            // checked ends at a whole line, so an unfinished last line is looked at once it is
            // complete. If saving fails, the same lines are merely checked again next time.
            if (checked != start.offset && !journal.setCheckedOwn({inode, checked}, &error)) {
                syncLogger().error("History journal bookkeeping failed: " + error);
            }
            ::close(fd);
            return false;
        }
        // The entries both stores hold alike under the old identifier stay
        // under it; an id the journal gives another entry is contested.
        std::vector<std::int64_t> matched;
        std::vector<std::int64_t> contested;
        // Starts at byte 0 again, since the entries both stores have in common were written before
        // the copy and lie in the part checked long ago.
        scan(fd, old, 0, size, [&](std::vector<Record>& records, std::vector<LineError>&, std::uint64_t) {
            for (const auto& record : records) {
                const auto* entry = std::get_if<EntryRecord>(&record);
                if (!entry) continue;
                bool missing = false;
                if (journal.holdsOwn(entry->originID, entry->entry, &missing)) {
                    matched.push_back(entry->originID);
                } else if (!missing) {
                    // An entry missing here is neither matched nor contested: there is no local
                    // row whose identity has to be decided.
                    contested.push_back(entry->originID);
                }
            }
            return true;
        });
        ::close(fd);
        if (stopped_) return false;  // decided on the whole journal only
        // set_difference needs both lists sorted. With 3, 5 and 7 matched and 5 contested, 3 and 7
        // are shared; 5 stays an entry of this store and goes out again under the new identifier.
        std::sort(matched.begin(), matched.end());
        std::sort(contested.begin(), contested.end());
        std::vector<std::int64_t> shared;
        std::set_difference(matched.begin(), matched.end(), contested.begin(), contested.end(),
                            std::back_inserter(shared));
        shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
        std::string error;
        const auto fresh = journal.changeDevice(old, shared, &error);
        if (!fresh) {
            syncLogger().error("History journal bookkeeping failed: " + error);
            return false;
        }
        // Replaced only after the database has committed the change, so memory and store agree
        // when it fails.
        own_ = fresh;
        syncLogger().error("History journal " + fileName(old) +
                           " holds lines another store wrote under this store's identifier (a copied data folder); "
                           "this store now writes " + fileName(*fresh));
        // The old journal is read at once as another device's. importOne does not check the own
        // journal, so this cannot lead back here.
        announce(importOne(context, old));
        return true;
    }

    // Appends the lines and gives size and inode of the file afterwards. Success is reported only
    // once the data is synced, because markWritten then deletes the hides from the outbox for
    // good.
    bool append(const fs::path& file, const std::string& lines, std::uint64_t& size, std::uint64_t& inode) {
        // O_APPEND puts each write at the current end of the file, and O_CREAT makes the journal
        // on first use, readable by its owner alone.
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
            // If the last byte is not a newline, the new text begins with one. The broken rest
            // then ends as a line of its own and the first new line stays whole.
            if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') bytes = "\n";
        }
        bytes += lines;
        ok = ok && writeAll(fd, bytes);
        ok = ok && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
        if (!ok) syncLogger().error("Cannot write history journal " + file.string() + ": " + errnoText());
        size = static_cast<std::uint64_t>(st.st_size);
        inode = static_cast<std::uint64_t>(st.st_ino);
        ::close(fd);
        return ok;
    }

    // write may take fewer bytes than asked. Of 10 bytes with 6 taken, the next call starts at the
    // seventh and asks for 4. An interrupted call is repeated with the same range.
    static bool writeAll(int fd, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // Journals only grow: past its limit this store's journal is written
    // again with what the store holds now (newest entries first within the
    // limit, every hide of an entry still here) and put in place of the old
    // one at once. Readers see a new file and read it from its start, which
    // adds nothing they have merged.
    void compactIfLong(SongHistoryContext& context) {
        SongHistoryJournalStore journal(context);
        // Uses the size noted by markWritten, so no file is opened in the usual case. compactTo
        // has to lie below compactAt, or the new file would be long enough to be compacted again
        // at the next export.
        if (journal.ownFile().size <= limits_.compactAt) return;
        const fs::path file = folder_ / fileName(*own_);
        // The temporary file lies in the same folder because rename replaces a file in one step
        // only within a file system.
        const fs::path temporary = folder_ / (fileName(*own_) + ".compact");
        std::size_t left = 0;
        const auto compacted = journal.compacted(*own_, limits_.compactTo, &left);
        if (!compacted) {
            syncLogger().error("History journal not compacted: " + context.database().errorMessage());
            return;
        }
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        // Synced before the rename, so that after a crash the journal's name does not stand for a
        // file whose contents never reached the disk. The inode read here stays the same through
        // the rename.
        bool ok = fd >= 0 && writeAll(fd, compacted->lines) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0) ::close(fd);
        ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
        if (!ok) {
            syncLogger().error("Cannot compact history journal " + file.string() + ": " + errnoText());
            ::unlink(temporary.c_str());
            return;
        }
        std::string error;
        // If this fails, the noted inode is still the old file's. The next export then sees an
        // unknown file, reads what it holds and adds just what it lacks.
        if (!journal.markCompacted(*compacted, static_cast<std::uint64_t>(st.st_size),
                                   static_cast<std::uint64_t>(st.st_ino), &error)) {
            syncLogger().error("History journal bookkeeping failed: " + error);
            return;
        }
        syncLogger().info("History journal " + file.filename().string() + " compacted to " +
                          std::to_string(st.st_size) + " bytes" +
                          (left > 0 ? "; " + std::to_string(left) + " older entries left out" : std::string()));
    }

    // Reads what is new in one device's journal; the number of changes merged.
    int importOne(SongHistoryContext& context, const Uuid& device) {
        const fs::path file = folder_ / fileName(device);
        // Not following links, and not waiting on a pipe.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A journal can be removed between the notice and the reading, so a missing file is
            // passed over quietly.
            if (errno != ENOENT) syncLogger().error("Cannot read history journal " + file.string() + ": " + errnoText());
            return 0;
        }
        struct stat st {};
        int changed = 0;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            syncLogger().error("History journal " + file.string() + " is not a regular file; ignored");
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
        // A long journal is merged a part at a time; the next part is read in
        // a pass of its own, so that the store's other work runs between.
        const std::uint64_t end = size - start.offset > limits_.readPerPass ? start.offset + limits_.readPerPass : size;
        // insert tells whether the device is new to the set, so the message appears once per
        // device and run although a long journal passes here several times.
        if (end < size && longLogged_.insert(device).second) {
            syncLogger().error("History journal " + file.filename().string() + " is larger than " +
                               std::to_string(limits_.readPerPass) + " bytes; merged in parts");
        }
        int changed = 0;
        int logged = 0;
        int unlogged = 0;
        bool failed = false;
        const std::uint64_t committed =
            scan(fd, device, start.offset, end,
                 [&](std::vector<Record>& records, std::vector<LineError>& errors, std::uint64_t at) {
                     for (const auto& error : errors) {
                         if (logged++ < kLoggedErrorsPerRead) {
                             syncLogger().error("History journal " + file.filename().string() + ": line at byte " +
                                                std::to_string(error.offset) + " skipped: " + error.reason);
                         } else {
                             ++unlogged;
                         }
                     }
                     std::string error;
                     // The offset of the last whole line is handed over with the chunk's records,
                     // so each chunk is committed on its own and a later failure keeps the earlier
                     // ones.
                     const auto applied = journal.apply(
                         *own_, records, &error, SongHistoryJournalStore::ReadThrough{device, {inode, at}}, &stopped_);
                     if (!applied) {
                         // Being stopped also gives nothing, but it is not worth an error.
                         if (!stopped_) {
                             syncLogger().error("History journal " + file.filename().string() + " not merged: " + error);
                         }
                         failed = true;
                         return false;
                     }
                     changed += *applied;
                     return true;
                 });
        if (unlogged > 0) {
            syncLogger().error("History journal " + file.filename().string() + ": " + std::to_string(unlogged) +
                               " more lines skipped");
        }
        // Asks for the next part only if this one got somewhere. A line longer than a whole part
        // leaves committed at the start, and without this test the same bytes would be queued for
        // ever.
        if (!failed && !stopped_ && end < size && committed > start.offset) {
            // The weak pointer lets Core go while the work is still waiting. The next part comes
            // back through importNames and starts at the position just stored.
            perform_([weak = weak_from_this(), name = file.filename().string()](SongHistoryContext* next) {
                if (auto self = weak.lock()) self->importNames(next, {name});
            });
        }
        return changed;
    }

    fs::path folder_;
    rt::NotificationCenter* center_;
    // Expires when the outer journal goes; looked at on the main queue before anything is posted
    // to center_.
    std::weak_ptr<void> alive_;
    Limits limits_;
    Perform perform_;
    // Empty until setUp succeeds, and replaced when checkOwn finds a second writer.
    std::optional<Uuid> own_;
    std::set<Uuid> longLogged_;
    // Written by stop from another thread, hence atomic. It is never cleared, so work still in the
    // queue ends early too.
    std::atomic<bool> stopped_{false};
};

std::unique_ptr<SongHistoryJournal> SongHistoryJournal::start(std::shared_ptr<SongHistoryContainer> container,
                                                              const fs::path& cloudFolder,
                                                              rt::NotificationCenter& center, Limits limits) {
    // A store in memory has no lasting identifier or marks, so it gets no journal.
    if (!container || container->isInMemory()) return nullptr;
    const fs::path folder = cloudFolder / kFolderName;
    if (!foundation::ensureDirectory(folder, 0700)) return nullptr;
    std::unique_ptr<SongHistoryJournal> journal(new SongHistoryJournal());
    journal->container_ = std::move(container);
    // The number means nothing; what counts is that this object lives as long as the journal, so
    // weak pointers to it tell whether the journal is still there.
    journal->alive_ = std::make_shared<int>(0);
    SongHistoryContainer* store = journal->container_.get();
    // A further part of a long journal: queued behind the store's other work
    // from the main queue, where the journal (and with it the store) goes away.
    journal->core_ = std::make_shared<Core>(
        folder, center, journal->alive_, limits,
        [store, alive = std::weak_ptr<void>(journal->alive_)](std::function<void(SongHistoryContext*)> work) {
            rt::post([store, alive, work = std::move(work)]() mutable {
                if (alive.lock()) store->perform(std::move(work));
            });
        });
    auto core = journal->core_;
    // Queued before the watcher and the observer exist, so none of their work can get ahead of
    // setUp.
    journal->container_->perform([core](SongHistoryContext* context) {
        core->setUp(context);
        core->importAll(context);
        core->exportPending(context);
    });
    // The watcher stops before the container can go: the raw pointer stays good.
    journal->watcher_ = std::make_unique<foundation::DirectoryWatcher>(
        folder, [store, core](std::vector<std::string> names, bool rescan) {
            store->perform([core, names = std::move(names), rescan](SongHistoryContext* context) {
                // On a rescan the names cannot be relied on to be complete, so the whole folder is
                // read.
                if (rescan) {
                    core->importAll(context);
                } else {
                    core->importNames(context, names);
                }
            });
        });
    // A change in the history leads to an export on the store's thread, whichever thread sent the
    // notification.
    journal->updated_ = center.addObserver(notification::songHistoryUpdated,
                                           [store, core](const rt::Notification&) {
                                               store->perform([core](SongHistoryContext* context) {
                                                   core->exportPending(context);
                                               });
                                           });
    return journal;
}

SongHistoryJournal::~SongHistoryJournal() {
    // The sources of new work go first, then the work already under way is told to stop. Queued
    // work shares ownership of Core, so its members stay valid until that work has run.
    updated_ = {};
    watcher_.reset();
    core_->stop();
}

void SongHistoryJournal::exportPending() {
    // Captures Core and not this, so the work may still run after the journal has been destroyed.
    container_->perform([core = core_](SongHistoryContext* context) { core->exportPending(context); });
}

void SongHistoryJournal::importAll() {
    container_->perform([core = core_](SongHistoryContext* context) { core->importAll(context); });
}

}  // namespace tavelo
