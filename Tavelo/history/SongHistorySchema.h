#pragma once

// The song-history table through its six versions. Each version keeps the
// columns of the one before, in order, and appends its own; from version 2 on
// every column has a default and `timestamp` and `stationName` are indexed.
// Version 6 adds no column: a trigram index of the folded titles and artists
// (SongHistorySearch), kept in step by the store's writes, so searches need
// not fold every row. (Triggers cannot write it: the store's connections do
// not trust virtual tables in schema code.)

#include "Platform/store/Migrator.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::songhistory {

inline constexpr int currentVersion = 6;
inline constexpr const char* tableName = "SongHistoryEntry";

// The name of the SQL function the search index is filled with.
inline constexpr const char* foldFunctionName = "tavelo_search_fold";
inline constexpr const char* searchTableName = "SongHistorySearch";

// Registers the functions the migrations call.
bool registerFunctions(store::Database& database);

// What the search index holds for an entry.
std::string searchText(std::string_view title, std::string_view artist);

// The column names of `version` (1…6), the row identifier first.
std::vector<std::string> columnNames(int version);

// Creates the table and indexes of the newest version in an empty database.
inline constexpr std::string_view createCurrentSQL = R"sql(
CREATE TABLE SongHistoryEntry (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    stationID TEXT NOT NULL DEFAULT (upper(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||
        substr(hex(randomblob(2)), 2) || '-' || substr('89AB', 1 + (abs(random()) % 4), 1) ||
        substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))),
    stationName TEXT NOT NULL DEFAULT '',
    artist TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    artworkURL TEXT DEFAULT NULL,
    appleMusicURL TEXT DEFAULT NULL,
    thumbnail BLOB DEFAULT NULL,
    timestamp REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    shazamURL TEXT DEFAULT NULL,
    shazamed INTEGER NOT NULL DEFAULT 0,
    isHidden INTEGER NOT NULL DEFAULT 0,
    fromWatch INTEGER NOT NULL DEFAULT 0,
    processed INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX SongHistoryEntry_timestamp ON SongHistoryEntry (timestamp);
CREATE INDEX SongHistoryEntry_stationName ON SongHistoryEntry (stationName);
)sql";

// The search index of version 6: content-less (it holds only trigrams), so a
// row leaves it by the same folded text it entered with (`searchText`).
inline constexpr std::string_view createSearchSQL = R"sql(
CREATE VIRTUAL TABLE SongHistorySearch USING fts5(text, content='', tokenize='trigram case_sensitive 1');
)sql";

// The steps 1→2, 2→3, 3→4 and 4→5: each adds its columns at their defaults
// (1→2 also the two indexes); no row is rewritten. 5→6 builds the search index
// from the rows there.
const std::vector<store::Migration>& migrations();

}  // namespace tavelo::songhistory
