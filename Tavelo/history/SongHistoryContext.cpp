/*
 * Reads and writes song-history rows through one SQLite connection, and keeps a separate full-text
 * index in step with them. The index does not follow the table by itself, so inserting and
 * deleting code updates both. A search goes in two stages: the index proposes row ids, then an
 * exact comparison in SQL decides. Pages are ordered by time and then id, newest first, and
 * continue after a cursor instead of counting rows. Reads return nothing on failure and an empty
 * list if no row matches, and callers depend on that difference.
 */
#include "Tavelo/history/SongHistoryContext.h"

#include "Tavelo/history/SongHistorySchema.h"

#include "Platform/foundation/Json.h"
#include "Platform/text/Search.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace tavelo {

double secondsSince1970(rt::WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

rt::WallTime wallTimeFromSeconds(double seconds) {
    // Must come before the clamp: NaN passes through std::clamp unchanged, and converting it to an
    // integer duration is undefined. Such a value becomes the start of 1970.
    if (!std::isfinite(seconds)) seconds = 0;
    // Keeps far-off stored values inside the clock's range.
    seconds = std::clamp(seconds, -9.0e9, 9.0e9);
    // A 64-bit count of nanoseconds reaches about 9.22e9 seconds either way, so the limit of
    // 9.0e9, some 285 years, fits even at that resolution. A stored 1e12 comes out as 9.0e9.
    return rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

namespace {

// readEntry picks these columns by position, from 0 for id to 13 for processed. A change in order
// or number has to be made in both places.
constexpr const char* kColumns =
    "id, stationID, stationName, artist, title, artworkURL, appleMusicURL, thumbnail, timestamp, shazamURL, "
    "shazamed, isHidden, fromWatch, processed";

// Keeps NULL apart from an empty string, which s.text alone would not show.
std::optional<std::string> optionalText(const store::Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    return s.text(column);
}

SongHistoryEntry readEntry(const store::Statement& s) {
    SongHistoryEntry e;
    e.id = SongHistoryEntryID{s.int64(0)};
    // An unreadable identifier keeps the nil one: such rows still list and prune.
    e.stationID = Uuid::parse(s.text(1)).value_or(Uuid());
    e.stationName = s.text(2);
    e.artist = s.text(3);
    e.title = s.text(4);
    e.artworkURL = optionalText(s, 5);
    e.appleMusicURL = optionalText(s, 6);
    if (!s.isNull(7)) e.thumbnail = s.blob(7);
    e.timestamp = wallTimeFromSeconds(s.real(8));
    e.shazamURL = optionalText(s, 9);
    e.shazamed = s.int64(10) != 0;
    e.isHidden = s.int64(11) != 0;
    e.fromWatch = s.int64(12) != 0;
    e.processed = s.int64(13) != 0;
    return e;
}

// A read that breaks off midway gives nothing rather than the rows so far. The view model takes a
// short page as the end of the history, so a partial result would hide the rest.
std::optional<std::vector<SongHistoryEntry>> readAll(store::Statement& s, store::Database* db = nullptr,
                                                     std::string* error = nullptr) {
    std::vector<SongHistoryEntry> out;
    for (;;) {
        const auto step = s.step();
        if (step == store::Statement::Step::error) {
            if (db && error) *error = db->errorMessage();
            return std::nullopt;
        }
        if (step == store::Statement::Step::done) return out;
        out.push_back(readEntry(s));
    }
}

void bindOptional(store::Statement& s, int index, const std::optional<std::string>& value) {
    if (value) {
        s.bind(index, std::string_view(*value));
    } else {
        s.bind(index, nullptr);
    }
}

}  // namespace

SongHistoryContext::SongHistoryContext(std::unique_ptr<store::Database> database) : database_(std::move(database)) {
    // page calls this function in its SQL, so it has to exist on the connection before the first
    // search. An argument that is not text, such as NULL, counts as no match.
    database_->createFunction("localizedStandardContains", 2, true, [](const std::vector<store::SqlValue>& args) {
        const auto* text = std::get_if<std::string>(&args[0]);
        const auto* term = std::get_if<std::string>(&args[1]);
        const bool found = text && term && text::localizedStandardContains(*text, *term);
        return store::SqlValue(std::int64_t(found ? 1 : 0));
    });
    // The context does not depend on whoever opened the connection having registered these
    // already.
    songhistory::registerFunctions(*database_);
}

SongHistoryContext::~SongHistoryContext() = default;

// A savepoint is used because it can nest, whereas BEGIN fails inside an open transaction.
std::optional<SongHistoryEntryID> SongHistoryContext::insert(const SongHistoryEntry& e, std::string* error) {
    // The row and its search-index entry land together (inside a caller's
    // transaction too).
    if (!database_->exec("SAVEPOINT songHistoryInsert", error)) return std::nullopt;
    auto id = insertRow(e, error);
    if (id && !addToSearchIndex(id->rawValue, e.title, e.artist, error)) id.reset();
    // ROLLBACK TO undoes the row but leaves the savepoint open, so the RELEASE below is needed on
    // both paths. Neither call is given error, which keeps the message of the step that failed.
    if (!id) database_->exec("ROLLBACK TO songHistoryInsert");
    database_->exec("RELEASE songHistoryInsert");
    return id;
}

// This is the delete command of SQLite's full-text tables, written as an insert into the column
// named after the table. It must be given exactly the text that was indexed, since the index uses
// that text to find the terms to remove.
bool SongHistoryContext::removeFromSearchIndex(std::int64_t id, std::string_view title, std::string_view artist,
                                               std::string* error) {
    auto s = database_->prepare(
        "INSERT INTO SongHistorySearch (SongHistorySearch, rowid, text) VALUES ('delete', ?1, ?2)", error);
    if (!s.valid()) return false;
    s.bind(1, id).bind(2, songhistory::searchText(title, artist));
    return s.run(error);
}

bool SongHistoryContext::remove(SongHistoryEntryID id, std::string* error) {
    auto row = database_->prepare("SELECT title, artist FROM SongHistoryEntry WHERE id = ?1", error);
    if (!row.valid()) return false;
    // An id without a row counts as removed already.
    if (!row.bind(1, id.rawValue).next()) return true;
    // Comes before the row's deletion, because the indexed text has to be rebuilt from the title
    // and artist stored there.
    if (!removeFromSearchIndex(id.rawValue, row.text(0), row.text(1), error)) return false;
    auto s = database_->prepare("DELETE FROM SongHistoryEntry WHERE id = ?1", error);
    return s.valid() && s.bind(1, id.rawValue).run(error);
}

// The history row's id becomes the rowid here, which is what lets page match candidates against
// id. searchText must build the same string here and in removeFromSearchIndex.
bool SongHistoryContext::addToSearchIndex(std::int64_t id, std::string_view title, std::string_view artist,
                                          std::string* error) {
    auto s = database_->prepare("INSERT INTO SongHistorySearch (rowid, text) VALUES (?1, ?2)", error);
    if (!s.valid()) return false;
    s.bind(1, id).bind(2, songhistory::searchText(title, artist));
    return s.run(error);
}

// e.id is ignored: the id column is left out and SQLite assigns one. Writes the table only, so
// insert must add the index entry.
std::optional<SongHistoryEntryID> SongHistoryContext::insertRow(const SongHistoryEntry& e, std::string* error) {
    auto s = database_->prepare(
        "INSERT INTO SongHistoryEntry (stationID, stationName, artist, title, artworkURL, appleMusicURL, "
        "thumbnail, timestamp, shazamURL, shazamed, isHidden, fromWatch, processed) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        error);
    if (!s.valid()) return std::nullopt;
    s.bind(1, e.stationID.uuidString()).bind(2, e.stationName).bind(3, e.artist).bind(4, e.title);
    bindOptional(s, 5, e.artworkURL);
    bindOptional(s, 6, e.appleMusicURL);
    if (e.thumbnail) {
        s.bind(7, *e.thumbnail);
    } else {
        s.bind(7, nullptr);
    }
    s.bind(8, secondsSince1970(e.timestamp));
    bindOptional(s, 9, e.shazamURL);
    s.bind(10, e.shazamed).bind(11, e.isHidden).bind(12, e.fromWatch).bind(13, e.processed);
    if (!s.run(error)) return std::nullopt;
    // Read straight after the insert, before addToSearchIndex inserts into another table on the
    // same connection.
    return SongHistoryEntryID{database_->lastInsertRowId()};
}

// Applies no filter, so hidden and unprocessed rows are included. The id settles the order of
// entries with equal times.
std::optional<std::vector<SongHistoryEntry>> SongHistoryContext::newest(int limit) {
    auto s = database_->prepare(std::string("SELECT ") + kColumns +
                                " FROM SongHistoryEntry ORDER BY timestamp DESC, id DESC LIMIT ?1");
    if (!s.valid()) return std::nullopt;
    s.bind(1, limit);
    return readAll(s);
}

std::optional<SongHistoryEntry> SongHistoryContext::entry(SongHistoryEntryID id) {
    auto s = database_->prepare(std::string("SELECT ") + kColumns + " FROM SongHistoryEntry WHERE id = ?1");
    if (!s.valid()) return std::nullopt;
    s.bind(1, id.rawValue);
    // Nothing is returned both for an unknown id and for a failed read.
    if (!s.next()) return std::nullopt;
    return readEntry(s);
}

// Only sets a flag; the row and its index entry remain until prune, and page leaves hidden rows
// out. An unknown id changes no row and still succeeds.
bool SongHistoryContext::setHidden(SongHistoryEntryID id, std::string* error) {
    auto s = database_->prepare("UPDATE SongHistoryEntry SET isHidden = 1 WHERE id = ?1", error);
    if (!s.valid()) return false;
    s.bind(1, id.rawValue);
    return s.run(error);
}

// Has three outcomes: a list of ids, which may be empty; nothing with error set, when the index
// could not be read; and nothing with error untouched, when the caller should scan the table
// instead.
std::optional<std::vector<std::int64_t>> SongHistoryContext::searchCandidates(std::string_view searchTerm,
                                                                              std::string* error) {
    const std::string folded = text::searchFolded(searchTerm);
    std::size_t characters = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top bits are 10. A
    // term of two Chinese characters has six bytes but counts as 2 and goes to the scan.
    for (const char c : folded) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characters < 3) return std::nullopt;
    // As a quoted phrase, words such as AND and signs such as * lose their meaning as query
    // operators. Quotes inside are doubled: say "hi" becomes "say ""hi""".
    std::string phrase = "\"";
    for (const char c : folded) {
        phrase += c;
        if (c == '"') phrase += '"';
    }
    phrase += '"';
    auto s = database_->prepare("SELECT rowid FROM SongHistorySearch WHERE SongHistorySearch MATCH ?1 LIMIT ?2", error);
    if (!s.valid()) return std::nullopt;
    // One id beyond the maximum is requested to tell an exactly full list, which is usable, from
    // one that was cut off and would miss matches.
    s.bind(1, phrase).bind(2, kMaxSearchCandidates + 1);
    std::vector<std::int64_t> ids;
    for (;;) {
        const auto step = s.step();
        if (step == store::Statement::Step::error) {
            if (error) *error = database_->errorMessage();
            return std::nullopt;
        }
        if (step == store::Statement::Step::done) break;
        ids.push_back(s.int64(0));
    }
    // A common term fills a page within a few rows of the ordered scan.
    if (ids.size() > static_cast<std::size_t>(kMaxSearchCandidates)) return std::nullopt;
    return ids;
}

// Builds one statement out of the filters in use. The placeholder numbers are fixed per clause, so
// leaving a clause out does not shift the others, and each value must be bound under the same
// condition that added its clause.
std::optional<std::vector<SongHistoryEntry>> SongHistoryContext::page(const SongHistoryQuery& query,
                                                                      const std::optional<SongHistoryCursor>& after,
                                                                      int limit, std::string* error) {
    std::optional<std::vector<std::int64_t>> candidates;
    if (!query.searchTerm.empty() && useSearchIndex_) {
        // A damaged index is a read error too; the scan below would not see it.
        std::string indexError;
        candidates = searchCandidates(query.searchTerm, &indexError);
        // Without an error text the index merely does not suit this term, and the query goes on as
        // a scan with the exact comparison.
        if (!candidates && !indexError.empty()) {
            if (error) *error = indexError;
            return std::nullopt;
        }
    }
    // An empty list means the index was read and found nothing, so no statement is needed. An
    // unset one means there is no narrowing at all.
    if (candidates && candidates->empty()) return std::vector<SongHistoryEntry>{};
    // The statement is put together from fixed clauses, one per filter in use,
    // so that the planner can use the indexes; every value is bound.
    std::string sql = std::string("SELECT ") + kColumns + " FROM SongHistoryEntry WHERE isHidden = 0 AND processed = 1";
    // The index only narrows the rows; the exact rule decides.
    if (candidates) sql += " AND id IN (SELECT value FROM json_each(?9))";
    if (!query.searchTerm.empty()) {
        sql += " AND (localizedStandardContains(title, ?1) OR localizedStandardContains(artist, ?1))";
    }
    // A JSON array in a single placeholder carries any number of names, so the statement's text
    // does not depend on how many are chosen.
    if (!query.stations.empty()) sql += " AND stationName IN (SELECT value FROM json_each(?2))";
    if (!query.days.empty()) {
        // The span of all days for the index, then exactly the days chosen.
        sql += " AND timestamp >= ?3 AND timestamp < ?4 AND EXISTS (SELECT 1 FROM json_each(?5) AS day"
               " WHERE timestamp >= day.value ->> 0 AND timestamp < day.value ->> 1)";
    }
    // Compares time first, then id, in the order of the ORDER BY. After a cursor of time 500 and
    // id 42 come (500, 41) and (499, 90), but not (500, 43), so entries with equal times are
    // neither repeated nor skipped between pages.
    if (after) sql += " AND (timestamp, id) < (?6, ?7)";
    sql += " ORDER BY timestamp DESC, id DESC LIMIT ?8";
    auto s = database_->prepare(sql, error);
    if (!s.valid()) return std::nullopt;
    if (!query.searchTerm.empty()) s.bind(1, query.searchTerm);
    if (!query.stations.empty()) {
        nlohmann::json names = nlohmann::json::array();
        for (const auto& name : query.stations) names.push_back(name);
        s.bind(2, foundation::dumpJson(names));
    }
    if (!query.days.empty()) {
        nlohmann::json ranges = nlohmann::json::array();
        // For days 100 to 200 and 300 to 400 the span is 100 to 400. An entry at 250 lies within
        // it, and the EXISTS clause then rejects it because neither day contains it.
        double lowest = secondsSince1970(query.days.front().first);
        double highest = secondsSince1970(query.days.front().second);
        for (const auto& [start, end] : query.days) {
            const double from = secondsSince1970(start);
            const double to = secondsSince1970(end);
            lowest = std::min(lowest, from);
            highest = std::max(highest, to);
            ranges.push_back(nlohmann::json::array({from, to}));
        }
        s.bind(3, lowest).bind(4, highest).bind(5, foundation::dumpJson(ranges));
    }
    if (after) s.bind(6, secondsSince1970(after->timestamp)).bind(7, after->id.rawValue);
    s.bind(8, limit);
    if (candidates) {
        nlohmann::json ids(*candidates);
        s.bind(9, foundation::dumpJson(ids));
    }
    return readAll(s, database_.get(), error);
}

// Deletes hidden rows and those older than the cutoff; an entry exactly at the cutoff stays. The
// result is the number deleted, or nothing if any step failed.
std::optional<int> SongHistoryContext::prune(rt::WallTime cutoff, std::string* error) {
    store::Transaction transaction(*database_);
    if (!transaction.active()) {
        if (error) *error = database_->errorMessage();
        return std::nullopt;
    }
    // The condition must stay the same as in the DELETE below, or rows would go while their index
    // entries remain. The shared transaction keeps other connections from changing the rows in
    // between.
    auto doomed = database_->prepare(
        "SELECT id, title, artist FROM SongHistoryEntry WHERE isHidden != 0 OR timestamp < ?1", error);
    if (!doomed.valid()) return std::nullopt;
    doomed.bind(1, secondsSince1970(cutoff));
    for (;;) {
        const auto step = doomed.step();
        if (step == store::Statement::Step::error) {
            if (error) *error = database_->errorMessage();
            return std::nullopt;
        }
        if (step == store::Statement::Step::done) break;
        // The loop reads one table and writes only to the search index, so its own scan is not
        // disturbed.
        if (!removeFromSearchIndex(doomed.int64(0), doomed.text(1), doomed.text(2), error)) return std::nullopt;
    }
    auto s = database_->prepare("DELETE FROM SongHistoryEntry WHERE isHidden != 0 OR timestamp < ?1", error);
    if (!s.valid()) return std::nullopt;
    s.bind(1, secondsSince1970(cutoff));
    if (!s.run(error)) return std::nullopt;
    // Taken directly after the DELETE, because a later write on this connection would replace the
    // count.
    const int deleted = database_->changes();
    // No row matched, so the loop above removed nothing from the index and there is nothing to
    // commit.
    if (deleted == 0) return 0;
    if (!transaction.commit(error)) return std::nullopt;
    return deleted;
}

// Collects the stations and days of rows that are visible and processed, so each choice on offer
// has at least one such entry.
std::optional<SongHistoryFilterLists> SongHistoryContext::filterLists(const text::Calendar& calendar) {
    // One pass over the table in storage order (no index lookups per row).
    auto s = database_->prepare(
        "SELECT stationName, timestamp FROM SongHistoryEntry WHERE isHidden = 0 AND processed = 1");
    if (!s.valid()) return std::nullopt;
    std::set<std::string> names;
    std::vector<double> times;
    for (;;) {
        const auto step = s.step();
        if (step == store::Statement::Step::error) return std::nullopt;
        if (step == store::Statement::Step::done) break;
        names.insert(s.text(0));
        times.push_back(s.real(1));
    }
    SongHistoryFilterLists lists;
    std::set<std::string> normalized;
    // Names that differ only in how accents are encoded, one as a single code point and one as
    // letter plus combining mark, become equal here and are listed once. The set leaves them in
    // ascending order, which the view model's binary search needs.
    for (const auto& name : names) normalized.insert(text::nfc(name));
    lists.stations.assign(normalized.begin(), normalized.end());
    std::sort(times.begin(), times.end(), std::greater<>());
    // Newest first: one calendar computation per day, not per entry.
    std::optional<std::pair<rt::WallTime, rt::WallTime>> day;
    for (const double seconds : times) {
        const rt::WallTime t = wallTimeFromSeconds(seconds);
        // With times sorted newest first, an entry at 22:00 fixes the range of its day and one at
        // 09:00 the same day is skipped here.
        if (day && t >= day->first && t < day->second) continue;
        const auto start = calendar.startOfDay(t);
        if (!start) continue;
        const auto end = calendar.addingDays(*start, 1);
        // If the next day cannot be found, the range is empty and holds no time, so the following
        // entry is worked out afresh. The check below then keeps the same day from being added
        // again.
        day = std::make_pair(*start, end ? *end : *start);
        if (lists.days.empty() || lists.days.back() != *start) lists.days.push_back(*start);
    }
    std::sort(lists.days.begin(), lists.days.end(), std::greater<>());
    // std::unique removes only neighbours that are equal, so it depends on the sort just before
    // it.
    lists.days.erase(std::unique(lists.days.begin(), lists.days.end()), lists.days.end());
    return lists;
}

}  // namespace tavelo
