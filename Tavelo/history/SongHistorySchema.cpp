/*
 * Describes the history table to the code that opens and upgrades it. registerFunctions has to run
 * on a connection before the migrations do, because the last step calls the fold function from
 * SQL.
 */
#include "Tavelo/history/SongHistorySchema.h"

#include "Platform/store/Database.h"
#include "Platform/text/Search.h"

namespace tavelo::songhistory {

// Names accumulate by version: 9 for version 1, then 11, 12, 13 and 14; version 6 gives the same
// 14 as version 5.
std::vector<std::string> columnNames(int version) {
    std::vector<std::string> names{"id",         "stationID",     "stationName", "artist",   "title",
                                   "artworkURL", "appleMusicURL", "thumbnail",   "timestamp"};
    if (version >= 2) names.insert(names.end(), {"shazamURL", "shazamed"});
    if (version >= 3) names.emplace_back("isHidden");
    if (version >= 4) names.emplace_back("fromWatch");
    if (version >= 5) names.emplace_back("processed");
    return names;
}

// The line break keeps a match from running across both fields: title "ab" and artist "cd" are not
// found by "bcd". The last migration step builds the same text with char(10), and the two must
// stay alike or rows could not be taken out of the index again.
std::string searchText(std::string_view title, std::string_view artist) {
    return text::searchFolded(title) + '\n' + text::searchFolded(artist);
}

bool registerFunctions(store::Database& database) {
    return database.createFunction(foldFunctionName, 1, true, [](const std::vector<store::SqlValue>& args) {
        // NULL or any value that is not text folds to an empty string.
        const auto* text = std::get_if<std::string>(&args[0]);
        return store::SqlValue(text ? text::searchFolded(*text) : std::string());
    });
}

namespace {

store::Migration step(int from, std::string sql) {
    return {from, [sql = std::move(sql)](store::Database& db, std::string* error) { return db.exec(sql, error); }};
}

}  // namespace

const std::vector<store::Migration>& migrations() {
    // SQLite adds a NOT NULL column to an existing table only with a default that is not null,
    // hence the defaults here.
    static const std::vector<store::Migration> steps{
        step(1, "ALTER TABLE SongHistoryEntry ADD COLUMN shazamURL TEXT DEFAULT NULL;"
                "ALTER TABLE SongHistoryEntry ADD COLUMN shazamed INTEGER NOT NULL DEFAULT 0;"
                "CREATE INDEX SongHistoryEntry_timestamp ON SongHistoryEntry (timestamp);"
                "CREATE INDEX SongHistoryEntry_stationName ON SongHistoryEntry (stationName);"),
        step(2, "ALTER TABLE SongHistoryEntry ADD COLUMN isHidden INTEGER NOT NULL DEFAULT 0;"),
        step(3, "ALTER TABLE SongHistoryEntry ADD COLUMN fromWatch INTEGER NOT NULL DEFAULT 0;"),
        step(4, "ALTER TABLE SongHistoryEntry ADD COLUMN processed INTEGER NOT NULL DEFAULT 1;"),
        step(5, std::string(createSearchSQL) +
                    "INSERT INTO SongHistorySearch (rowid, text) SELECT id, tavelo_search_fold(title) || char(10) || "
                    "tavelo_search_fold(artist) FROM SongHistoryEntry;"),
    };
    return steps;
}

}  // namespace tavelo::songhistory
