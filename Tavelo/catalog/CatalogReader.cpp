/*
 * Answers station searches, single-station lookups, stream lists, counts and tag lists from a
 * SQLite catalog file that may lack some of its optional tables. A question not already answered
 * from a cache goes through ensureOpen, which opens the file, or reopens it after the installed
 * timestamp changes, and open then records in member flags what this file offers. Those flags
 * steer the later SQL: selectColumns and visibilityClause build shared fragments, and
 * stationFromRow turns the resulting rows into stations. Connection, prepared stream statement,
 * flags and caches belong together, so close drops them as one.
 */
#include "Tavelo/catalog/CatalogReader.h"

#include "Tavelo/catalog/CatalogFile.h"
#include "Tavelo/catalog/CatalogText.h"
#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/store/Database.h"
#include "Platform/text/LocalizedComparator.h"
#include "Platform/text/Unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

namespace tavelo::catalog {

namespace {

namespace fs = std::filesystem;

// Built on first use, so it does not depend on the initialization order of globals in other files.
const log::Logger& catalogSearchLogger() {
    static const log::Logger instance = makeLogger("CatalogSearch");
    return instance;
}

// The columns that loadCatalogStationStreams names in its SQL, with the stationuuid it filters by.
// A stream table lacking one of them is treated as absent, because that statement could not be
// prepared; a column added to the query belongs here too.
const std::set<std::string> kStreamColumns{
    "stationuuid", "stream_url", "stream_rank", "is_primary", "source", "codec",
    "bitrate", "redirected_from", "playable", "playable_stream_url", "quality_score", "response_ms",
    "codec_confidence", "bitrate_confidence", "failure_reason", "checked_at", "authority", "authority_rank",
};

// Blank text counts as missing: NULL, "" and "   " give nullopt, while " mp3 " gives "mp3".
// Callers can use value_or for a fallback without a separate test for empty text.
std::optional<std::string> trimmedColumnText(store::Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    std::string value(text::trimmed(row.text(column)));
    if (value.empty()) return std::nullopt;
    return value;
}

// Zero and negative numbers are treated as unknown: a bitrate of 0 becomes nullopt, and 1 is the
// smallest value kept.
std::optional<std::int64_t> positiveInteger(store::Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    const std::int64_t value = row.int64(column);
    return value >= 1 ? std::optional(value) : std::nullopt;
}

// The same rule for fractions: 0.0 gives nullopt, 0.01 is kept.
std::optional<double> positiveReal(store::Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    const double value = row.real(column);
    return value > 0 ? std::optional(value) : std::nullopt;
}

// A URL column as the catalog's builder admits it: an http(s) address, else nothing.
std::optional<std::string> webURLColumn(store::Statement& row, int column) {
    auto value = trimmedColumnText(row, column);
    if (value && !net::isWebURL(*value)) return std::nullopt;
    return value;
}

constexpr const char* kUnreadableCatalog = "The station catalog could not be read.";

// Keeps a negative limit from becoming a huge number when it is cast to std::size_t: -1 becomes 0,
// 50 stays 50.
int nonNegative(int value) { return std::max(value, 0); }

// The statement text joined with its conditions; values stay parameters.
std::string joinedWith(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // No separator goes before the first part, so three conditions get two separators. An
        // empty list yields an empty string, which search relies on when it has no joins.
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Default source for installedTimestamp. It asks the settings again at each call, which is how
// ensureOpen notices that another catalog was installed.
std::optional<std::string> settingsTimestamp() {
    return foundation::SettingsStore::standard().string(settingsKey::catalogTimestamp);
}

}  // namespace

// Fills in the two defaults but opens nothing; ensureOpen is the first to touch the file. Setting
// installedTimestamp here lets ensureOpen call it without testing for an empty function.
CatalogReader::CatalogReader(Options options) : options_(std::move(options)) {
    if (options_.databasePath.empty()) options_.databasePath = catalogDatabaseURL();
    if (!options_.installedTimestamp) options_.installedTimestamp = settingsTimestamp;
}

// Defined here because the header just forward-declares the types behind the unique_ptr members,
// and deleting them needs the full definitions. Members are destroyed in reverse order of
// declaration, so streamStatement_ goes before db_, the same order close uses.
CatalogReader::~CatalogReader() = default;

void CatalogReader::close() {
    // The statement was prepared on db_, so it has to be released before the connection it depends
    // on.
    streamStatement_.reset();
    db_.reset();
    rowsInResultOrder_ = false;
    hasCountryRows_ = false;
    openedFromTimestamp_.reset();
    // Cached answers came from the file being closed; kept any longer, they would be reported as
    // the counts, countries and tags of the next one.
    cachedCountryCodes_.reset();
    cachedTotalStationCount_.reset();
    cachedAvailableTagsByCountry_.clear();
    hasStationGroups_ = hasStationTags_ = hasCatalogTags_ = hasStationQuality_ = hasStationStreams_ = false;
}

// Reports success through db_, which callers test afterwards. When the file is missing, refused or
// unreadable, db_ stays null and the next call starts over.
void CatalogReader::ensureOpen() {
    const std::optional<std::string> timestamp = options_.installedTimestamp();
    // Two missing timestamps compare equal, so a catalog without a recorded timestamp keeps its
    // connection. If it was opened under "A" and the settings now say "B", the code goes on to
    // close and reopen.
    if (db_ && openedFromTimestamp_ == timestamp) return;
    // A newer catalog was recorded: answer from it now rather than from the old file.
    if (db_) close();
    // With an error_code, exists and remove report file system trouble through ec instead of
    // throwing at a caller who merely asked a question.
    std::error_code ec;
    if (!fs::exists(options_.databasePath, ec)) {
        catalogSearchLogger().info("Catalog DB not on disk - search returns empty until update completes");
        return;
    }
    std::string why;
    // The outcome decides what happens to the file. Invalid means its contents are no usable
    // catalog, so it is deleted; unavailable covers failures that may pass, so it stays for a
    // later attempt.
    switch (open(timestamp, &why)) {
        case OpenOutcome::opened: return;
        case OpenOutcome::invalid:
            catalogSearchLogger().error("Catalog open failed - file may be corrupt; removing and waiting for scheduled re-fetch");
            fs::remove(options_.databasePath, ec);
            return;
        case OpenOutcome::unavailable: return;  // logged by open(); the file may be fine later
    }
}

// Tests the candidate through a local connection and publishes it in db_ once the schema has
// passed, so an early return leaves the reader closed. The pointer why must not be null, since
// each failure path writes its reason there.
CatalogReader::OpenOutcome CatalogReader::open(const std::optional<std::string>& timestamp, std::string* why) {
    if (db_) return OpenOutcome::opened;
    // The file comes from outside: read-only, defensive, no functions from its schema.
    std::string error;
    auto db = store::Database::open(options_.databasePath.string(), catalogOpenOptions(), &error);
    if (!db) {
        *why = "cannot open: " + error;
        catalogSearchLogger().error("Catalog open failed - keeping the file: " + error);
        return OpenOutcome::unavailable;
    }
    // Tests whether the table can be read at all, without scanning it. A catalog with no rows
    // passes, since the statement still runs.
    if (!db->exec("SELECT 1 FROM catalog LIMIT 1", &error)) {
        // The low byte of an extended SQLite code is its primary code: SQLITE_CORRUPT_VTAB, 267,
        // masks to 11, which is SQLITE_CORRUPT. Without the mask such a variant would miss the
        // comparison below and the damaged file would be kept.
        const int code = db->errorCode() & 0xff;
        // These codes lead to the file's removal; SQLITE_ERROR is what a missing catalog table
        // reports. Others, such as SQLITE_BUSY or SQLITE_IOERR, can pass with time and leave the
        // file in place.
        if (code == SQLITE_ERROR || code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_AUTH) {
            *why = "not a catalog: " + error;
            catalogSearchLogger().error("catalog table missing - file is not a valid catalog DB");
            return OpenOutcome::invalid;
        }
        *why = "cannot read: " + error;
        catalogSearchLogger().error("Catalog open failed - keeping the file: " + error);
        return OpenOutcome::unavailable;
    }
    if (auto problem = catalogSchemaProblem(*db)) {
        *why = "not a catalog: " + *problem;
        catalogSearchLogger().error("Catalog schema refused - file is not a valid catalog DB: " + *problem);
        return OpenOutcome::invalid;
    }
    // The probes below read through db_, so the move has to come first.
    db_ = std::move(db);
    hasStationGroups_ = tableExists("catalog_station_groups");
    hasStationTags_ = tableExists("catalog_station_tags");
    hasCatalogTags_ = tableExists("catalog_tags");
    hasStationQuality_ = tableExists("catalog_station_quality");
    // A stream table of another shape switches the flag off, and selectColumns then falls back to
    // the quality table or to the catalog's own stream_url.
    hasStationStreams_ = tableExists("catalog_station_streams") && hasColumns(kStreamColumns, "catalog_station_streams");
    rowsInResultOrder_ = checkRowsInResultOrder();
    hasCountryRows_ = buildCountryRows();
    // Stores the timestamp passed in rather than a fresh reading. If another catalog is recorded
    // while this one is opening, the next ensureOpen still sees a difference and reopens.
    openedFromTimestamp_ = timestamp;
    catalogSearchLogger().info("Opened catalog DB (timestamp=" + timestamp.value_or("nil") + ")");
    return OpenOutcome::opened;
}

// Needs an open db_. The type test leaves out views and indexes of the same name, and a failed
// prepare answers false, so the feature counts as absent.
bool CatalogReader::tableExists(const std::string& name) {
    auto statement = db_->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1");
    if (!statement.valid()) return false;
    statement.bind(1, name);
    return statement.next();
}

bool CatalogReader::hasColumns(const std::set<std::string>& required, const std::string& table) {
    // `table` is always one of our own fixed names.
    auto statement = db_->prepare("PRAGMA table_info(" + table + ")");
    if (!statement.valid()) return false;
    std::set<std::string> found;
    while (statement.next()) found.insert(statement.text(1));
    // std::includes needs both ranges sorted, which std::set provides.
    return std::includes(found.begin(), found.end(), required.begin(), required.end());
}

// Checks for curated descending, then name_fold and name ascending without regard to ASCII case.
// That is the ORDER BY of search, so the two must change together. A curated 1 followed by a 0 is
// in order; a 0 followed by a 1 is counted as a break.
bool CatalogReader::checkRowsInResultOrder() {
    // One pass over the rows: any neighbour pair out of the result order (or a NULL
    // sort key) means the search must sort.
    auto row = db_->prepare(
        "SELECT COUNT(*) FROM (\n"
        "  SELECT CAST(curated AS INTEGER) AS k1, name_fold AS k2, name AS k3,\n"
        "         LAG(CAST(curated AS INTEGER)) OVER w AS p1, LAG(name_fold) OVER w AS p2, LAG(name) OVER w AS p3,\n"
        "         ROW_NUMBER() OVER w AS n\n"
        "  FROM catalog WINDOW w AS (ORDER BY rowid))\n"
        "WHERE k1 IS NULL OR k2 IS NULL OR k3 IS NULL OR (n > 1 AND (\n"
        "  p1 < k1 OR (p1 = k1 AND (p2 > k2 COLLATE NOCASE OR (p2 = k2 COLLATE NOCASE AND p3 > k3 COLLATE NOCASE)))))");
    // An empty catalog has no breaks and counts as ordered. A query that cannot be prepared or
    // read answers false, which costs searches a sort but keeps their order right.
    return row.valid() && row.next() && row.int64(0) == 0;
}

// The temp table belongs to the connection, so the read-only file is not written and the table
// goes away on close. Its primary key keeps each country's rows together in ascending row order,
// which lets search page through one country without sorting.
bool CatalogReader::buildCountryRows() {
    // The full-text table keeps the country unindexed: a country filter read every
    // candidate's whole row. This index of the connection's own temp store answers it
    // from the row number alone. Untyped column: values compare exactly as stored.
    const bool built = db_->exec(
        "PRAGMA temp_store = MEMORY;\n"
        "CREATE TEMP TABLE catalog_country_rows (country_code, row INTEGER NOT NULL,\n"
        "    PRIMARY KEY (country_code, row)) WITHOUT ROWID;\n"
        "INSERT INTO temp.catalog_country_rows SELECT country_code, rowid FROM catalog WHERE country_code IS NOT NULL;");
    if (!built) {
        // The message is read before the DROP runs, since a further statement can replace it. The
        // DROP then clears a table left behind when a step after its creation failed.
        catalogSearchLogger().error("Catalog country index not built, filtering by row: " + db_->errorMessage());
        db_->exec("DROP TABLE IF EXISTS temp.catalog_country_rows");
    }
    return built;
}

// The text begins with AND, so it must follow an existing condition. A station with a group row
// marked is_canonical = 0 is hidden; one with no group row stays visible. The alias must name a
// table that has a stationuuid column.
std::string CatalogReader::visibilityClause(const std::string& alias) const {
    if (!hasStationGroups_) return {};
    return "AND NOT EXISTS (\n    SELECT 1\n    FROM catalog_station_groups visible_groups\n"
           "    WHERE visible_groups.stationuuid = " +
           alias + ".stationuuid\n      AND visible_groups.is_canonical = 0\n)";
}

// Yields five columns that stationFromRow reads by position: 0 the key, 1 the name, 2 the stream
// to play, 3 the logo, 4 stream_url as stored. A change of order here needs the same change there.
std::string CatalogReader::selectColumns(const std::string& alias) const {
    std::string stream;
    if (hasStationStreams_) {
        // Among playable streams with an address, the primary one wins, then the lowest
        // stream_rank. If the primary is not playable and ranks 1 and 2 are, rank 1 is taken. With
        // none playable the column is '' and does not fall back to the catalog's own address.
        stream = "COALESCE((\n    SELECT COALESCE(\n        NULLIF(s.playable_stream_url, ''),\n"
                 "        NULLIF(s.stream_url, '')\n    )\n    FROM catalog_station_streams s\n"
                 "    WHERE s.stationuuid = " +
                 alias +
                 ".stationuuid\n      AND s.playable = 1\n      AND COALESCE(\n"
                 "          NULLIF(s.playable_stream_url, ''),\n          NULLIF(s.stream_url, '')\n"
                 "      ) IS NOT NULL\n    ORDER BY CASE WHEN s.is_primary = 1 THEN 0 ELSE 1 END,\n"
                 "             s.stream_rank ASC\n    LIMIT 1\n), ''\n)";
    } else if (hasStationQuality_) {
        // A playable of 1 takes the playable address or else the catalog's own, and 0 gives ''.
        // NULL, which is also what a station without a quality row gets from the LEFT JOIN, keeps
        // the catalog's address. The alias q comes from the join that search and station add under
        // the same two flags, so all three places must agree.
        stream = "CASE\n    WHEN q.playable = 1 THEN COALESCE(NULLIF(q.playable_stream_url, ''), " + alias +
                 ".stream_url)\n    WHEN q.playable = 0 THEN ''\n    ELSE " + alias + ".stream_url\nEND";
    } else {
        stream = alias + ".stream_url";
    }
    return alias + ".stationuuid, " + alias + ".name, " + stream + ", " + alias + ".logo, " + alias + ".stream_url";
}

// The caller passes the id it looked up, or nullopt when it is listing rows. A nullopt result
// means the row is refused and should be left out.
std::optional<Station> CatalogReader::stationFromRow(store::Statement& row, const std::optional<Uuid>& requested) {
    const std::string key = row.isNull(0) ? std::string() : row.text(0);
    Station station;
    const std::optional<Uuid> parsed = Uuid::parse(key);
    // A row whose key is no UUID keeps one identity across pages and reads.
    station.id = parsed ? *parsed : (requested ? *requested : stationIdentifier(key));
    // A catalog from elsewhere may hold longer names than the builder takes.
    station.name = row.isNull(1) ? std::string() : boundedName(row.text(1));
    station.streamURL = row.isNull(2) ? std::string() : row.text(2);
    // Only web addresses leave the catalog: the builder's rule, for files from elsewhere too.
    station.favicon = webURLColumn(row, 3);
    station.fromCatalog = true;
    if (hasStationStreams_) {
        // Runs the shared stream statement while the caller's own statement is still on its row,
        // so the two must stay separate. A parsed key is looked up in lowercase form, any other
        // key exactly as stored.
        const auto streams = loadCatalogStationStreams(parsed ? lowercaseUuidText(*parsed) : key);
        if (!streams.empty()) FavoritesStationChangeCoordinator::applyCatalogStreams(station, streams);
    }
    // A row whose stream is no web address is no station the builder would list.
    const std::string listed = row.isNull(4) ? std::string() : std::string(text::trimmed(row.text(4)));
    if (!listed.empty() && !net::isWebURL(listed)) return std::nullopt;
    // Comes after applyCatalogStreams, so the address tested is the one the station leaves with.
    // An empty address passes: a station with nothing playable is still returned.
    if (!station.streamURL.empty() && !net::isWebURL(station.streamURL)) return std::nullopt;
    return station;
}

// Builds one statement from the filters given. Conditions and parameters grow side by side and the
// markers are bound by position, so a new condition with a value must push its parameter at the
// same step. With a tag table, country, tag and text take positions 1 to 3, the limit 4 and the
// offset 5.
std::vector<Station> CatalogReader::search(const std::string& rawQuery, const std::optional<std::string>& rawCountry,
                                           const std::optional<std::string>& rawTag, int limit, int offset) {
    const std::string query(text::trimmed(rawQuery));
    const std::optional<std::string> countryCode = normalizedCountryCode(rawCountry);
    std::optional<std::string> tag;
    if (rawTag) {
        std::string trimmedTag(text::trimmed(*rawTag));
        if (!trimmedTag.empty()) tag = std::move(trimmedTag);
    }
    ensureOpen();
    if (!db_) return {};

    std::string matchText = query;
    // Without a tag table the tag becomes one more search word: query "jazz" with tag "berlin" is
    // searched as "jazz berlin".
    if (tag && !hasStationTags_) matchText = query.empty() ? *tag : query + " " + *tag;
    std::optional<std::string> match;
    if (!matchText.empty()) {
        match = ftsQuery(matchText);
        // The text held nothing to search for. Going on without a MATCH condition would list
        // stations unrelated to what was typed.
        if (match->empty()) return {};
    } else if (!countryCode && !tag) {
        // With no text, country or tag, the answer is empty rather than the whole catalog.
        return {};
    }

    std::vector<std::string> joins;
    std::vector<std::string> conditions{"1 = 1"};
    std::vector<std::string> parameters;
    std::string from = "catalog c";
    std::string rowOrder = "c.rowid";
    if (hasStationQuality_ && !hasStationStreams_)
        joins.emplace_back("LEFT JOIN catalog_station_quality q ON q.stationuuid = c.stationuuid");
    // Used when buildCountryRows failed: slower, as the country is read from the catalog row
    // itself, but it selects the same stations.
    if (countryCode && !hasCountryRows_) {
        conditions.emplace_back("c.country_code = ?");
        parameters.push_back(*countryCode);
    } else if (countryCode && match) {
        // The text's candidates come in row order; each is kept by an index probe.
        conditions.emplace_back(
            "EXISTS (SELECT 1 FROM temp.catalog_country_rows k WHERE k.country_code = ? AND k.row = c.rowid)");
        parameters.push_back(*countryCode);
    } else if (countryCode) {
        // No text: the country's rows, in row order, are the candidates.
        from = "temp.catalog_country_rows k\nCROSS JOIN catalog c";
        rowOrder = "k.row";
        conditions.emplace_back("k.country_code = ?");
        conditions.emplace_back("c.rowid = k.row");
        parameters.push_back(*countryCode);
    }
    if (tag && hasStationTags_) {
        // In row order the catalog stays the outer loop, so the page ends the scan.
        joins.emplace_back(std::string(rowsInResultOrder_ ? "CROSS JOIN" : "JOIN") +
                           " catalog_station_tags t ON t.stationuuid = c.stationuuid");
        conditions.emplace_back("t.tag = ?");
        parameters.push_back(*tag);
    }
    if (match) {
        // c.catalog is the hidden column of the full-text table that bears the table's own name;
        // matching against it searches the table as a whole.
        conditions.emplace_back("c.catalog MATCH ?");
        parameters.push_back(*match);
    }
    std::string visibility(text::trimmed(visibilityClause("c")));
    // joinedWith puts its own AND between conditions, so the leading one, four characters with its
    // space, has to go.
    if (visibility.starts_with("AND ")) visibility.erase(0, 4);
    if (!visibility.empty()) conditions.push_back(visibility);

    const std::string sql = "SELECT " + selectColumns("c") + "\nFROM " + from + "\n" + joinedWith(joins, "\n") +
                            "\nWHERE " + joinedWith(conditions, "\nAND ") + "\n" +
                            (rowsInResultOrder_ ? "ORDER BY " + rowOrder + " ASC"
                                                : std::string("ORDER BY CAST(c.curated AS INTEGER) DESC,\n"
                                                              "         c.name_fold COLLATE NOCASE ASC,\n"
                                                              "         c.name COLLATE NOCASE ASC")) +
                            "\nLIMIT ? OFFSET ?";
    auto statement = db_->prepare(sql);
    if (!statement.valid()) {
        catalogSearchLogger().error("Catalog search failed to prepare: " + db_->errorMessage());
        throw CatalogReadError(kUnreadableCatalog);
    }
    int index = 1;
    for (const auto& parameter : parameters) statement.bind(index++, parameter);
    statement.bind(index++, limit);
    statement.bind(index, offset);
    std::vector<Station> stations;
    // Just a memory hint, held between 0 and 1000: a limit of 50 reserves 50, 5000 reserves 1000
    // and -1 reserves none. The limit bound to the statement is not changed by it.
    stations.reserve(static_cast<std::size_t>(nonNegative(std::min(limit, 1000))));
    for (;;) {
        const store::Statement::Step step = statement.step();
        if (step == store::Statement::Step::done) break;
        // An error is no end of the rows: a damaged page must not read as "nothing found".
        if (step == store::Statement::Step::error) {
            catalogSearchLogger().error("Catalog search failed reading the catalog: " + statement.errorMessage());
            throw CatalogReadError(kUnreadableCatalog);
        }
        // LIMIT and OFFSET count table rows before stationFromRow refuses some, so a page can be
        // short without being the last: a limit of 50 with two refused rows returns 48 stations.
        if (auto station = stationFromRow(statement, std::nullopt)) stations.push_back(std::move(*station));
    }
    return stations;
}

// Applies no visibility clause, so a station that search hides as non-canonical is still found by
// its id. Unlike search, it answers a failed prepare with nullopt instead of throwing.
std::optional<Station> CatalogReader::station(const Uuid& uuid) {
    ensureOpen();
    if (!db_) return std::nullopt;
    const std::string join = hasStationQuality_ && !hasStationStreams_
                                 ? "LEFT JOIN catalog_station_quality q ON q.stationuuid = c.stationuuid"
                                 : "";
    auto statement =
        db_->prepare("SELECT " + selectColumns("c") + "\nFROM catalog c\n" + join + "\nWHERE c.stationuuid = ?\nLIMIT 1");
    if (!statement.valid()) return std::nullopt;
    statement.bind(1, lowercaseUuidText(uuid));
    if (!statement.next()) return std::nullopt;
    return stationFromRow(statement, uuid);
}

// Prefers the stream table and falls back to the single address in the catalog row when that table
// is absent or has no usable row for the station. Streams marked as not playable are returned as
// well.
std::vector<CatalogStationStream> CatalogReader::catalogStreams(const Uuid& uuid) {
    ensureOpen();
    if (!db_) return {};
    const std::string key = lowercaseUuidText(uuid);
    if (hasStationStreams_) {
        auto streams = loadCatalogStationStreams(key);
        if (!streams.empty()) return streams;
    }
    if (auto legacy = loadLegacyCatalogStream(key)) return {*legacy};
    return {};
}

// The statement stays prepared between calls because stationFromRow comes here for each row: a
// page of 50 stations needs one prepare and 50 runs. The callers check hasStationStreams_ first.
std::vector<CatalogStationStream> CatalogReader::loadCatalogStationStreams(const std::string& key) {
    if (!streamStatement_) {
        streamStatement_ = std::make_unique<store::Statement>(db_->prepare(
            "SELECT\n  stream_url,\n  stream_rank,\n  is_primary,\n  source,\n  codec,\n  bitrate,\n  redirected_from,\n"
        "  playable,\n  playable_stream_url,\n  quality_score,\n  response_ms,\n  codec_confidence,\n"
        "  bitrate_confidence,\n  failure_reason,\n  checked_at,\n  authority,\n  authority_rank\n"
        "FROM catalog_station_streams\nWHERE stationuuid = ?\nORDER BY stream_rank ASC"));
    }
    store::Statement& row = *streamStatement_;
    if (!row.valid()) {
        catalogSearchLogger().error("prepare station streams failed: " + db_->errorMessage());
        // Dropping the failed statement makes the next call prepare a new one instead of finding
        // the invalid one again.
        streamStatement_.reset();
        return {};
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset, and this one may
    // still stand where the last call left it.
    row.reset();
    row.bind(1, key);
    std::vector<CatalogStationStream> streams;
    while (row.next()) {
        CatalogStationStream s;
        // The column numbers 0 to 16 follow the SELECT list above, so the two have to change
        // together.
        s.streamURL = webURLColumn(row, 0).value_or(std::string());
        // A row without a web address in stream_url is skipped, even when its playable_stream_url
        // is filled.
        if (s.streamURL.empty()) continue;
        s.streamRank = row.int64(1);
        s.isPrimary = row.int64(2) == 1;
        s.source = trimmedColumnText(row, 3);
        s.codec = trimmedColumnText(row, 4);
        s.bitrate = positiveInteger(row, 5);
        s.redirectedFrom = webURLColumn(row, 6);
        // A NULL leaves the field at its default, so a missing value is not recorded as a check
        // that failed.
        if (!row.isNull(7)) s.playable = row.int64(7) == 1;
        s.playableStreamURL = webURLColumn(row, 8);
        s.qualityScore = positiveReal(row, 9);
        s.responseMS = positiveInteger(row, 10);
        s.codecConfidence = positiveReal(row, 11);
        s.bitrateConfidence = positiveReal(row, 12);
        s.failureReason = trimmedColumnText(row, 13);
        s.checkedAt = trimmedColumnText(row, 14);
        s.authority = trimmedColumnText(row, 15);
        s.authorityRank = positiveInteger(row, 16);
        streams.push_back(std::move(s));
    }
    return streams;
}

// Presents the catalog row's own address in the shape of a stream table entry, as the primary
// stream at rank 0. It gives nullopt when the station is unknown or its address is not a web
// address.
std::optional<CatalogStationStream> CatalogReader::loadLegacyCatalogStream(const std::string& key) {
    auto row = db_->prepare("SELECT stream_url, codec, bitrate\nFROM catalog\nWHERE stationuuid = ?\nLIMIT 1");
    if (!row.valid()) return std::nullopt;
    row.bind(1, key);
    if (!row.next()) return std::nullopt;
    auto url = webURLColumn(row, 0);
    if (!url) return std::nullopt;
    CatalogStationStream s;
    s.streamURL = *url;
    s.streamRank = 0;
    s.isPrimary = true;
    s.source = "catalog";
    s.codec = trimmedColumnText(row, 1);
    if (!row.isNull(2) && row.int64(2) > 0) s.bitrate = row.int64(2);
    return s;
}

// Leaves out the same non-canonical stations as search. The 0 given for a missing file or a failed
// prepare is not cached, so a later call asks again.
std::int64_t CatalogReader::totalStationCount() {
    if (cachedTotalStationCount_) return *cachedTotalStationCount_;
    ensureOpen();
    if (!db_) return 0;
    // The constant condition is there because visibilityClause starts with AND and needs something
    // before it.
    auto row = db_->prepare("SELECT COUNT(*)\nFROM catalog\nWHERE 1 = 1\n" + visibilityClause("catalog"));
    if (!row.valid()) return 0;
    const std::int64_t count = row.next() ? row.int64(0) : 0;
    cachedTotalStationCount_ = count;
    return count;
}

std::set<std::string> CatalogReader::availableCountryCodes() {
    if (cachedCountryCodes_) return *cachedCountryCodes_;
    ensureOpen();
    if (!db_) return {};
    // Comparing with '' also leaves out NULL, since a comparison with NULL is not true in SQL.
    auto row = db_->prepare("SELECT DISTINCT country_code\nFROM catalog\nWHERE country_code != ''\n" +
                            visibilityClause("catalog"));
    if (!row.valid()) return {};
    std::set<std::string> codes;
    while (row.next()) {
        auto code = normalizedCountryCode(row.isNull(0) ? std::string() : row.text(0));
        // Accepts two ASCII letters: "DE" passes, "USA" and "D1" do not. The cast matters because
        // isalpha is undefined for negative char values, and the 0x80 test rejects letters that
        // some locales would add.
        if (code && code->size() == 2 && std::isalpha(static_cast<unsigned char>((*code)[0])) &&
            std::isalpha(static_cast<unsigned char>((*code)[1])) && static_cast<unsigned char>((*code)[0]) < 0x80 &&
            static_cast<unsigned char>((*code)[1]) < 0x80)
            codes.insert(*code);
    }
    cachedCountryCodes_ = codes;
    return codes;
}

// Tries three sources and takes the first that yields tags: the prepared catalog_tags list, then a
// ranking of the station tags, then words counted from the catalog rows.
std::vector<CatalogTag> CatalogReader::availableTags(const std::optional<std::string>& rawCountry, int limit) {
    const std::optional<std::string> countryCode = normalizedCountryCode(rawCountry);
    // The empty key stands for the whole catalog, next to one entry per country.
    const std::string key = countryCode.value_or("");
    // Cuts a list to the caller's limit: 30 tags with a limit of 12 give 12, and a negative limit
    // gives none.
    const auto firstTags = [limit](const std::vector<CatalogTag>& tags) {
        const auto count = std::min<std::size_t>(tags.size(), static_cast<std::size_t>(nonNegative(limit)));
        return std::vector<CatalogTag>(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(count));
    };
    if (auto it = cachedAvailableTagsByCountry_.find(key); it != cachedAvailableTagsByCountry_.end())
        return firstTags(it->second);
    ensureOpen();
    if (!db_) return {};
    if (hasCatalogTags_) {
        auto tags = catalogTagList(countryCode, limit);
        if (!tags.empty()) {
            cachedAvailableTagsByCountry_[key] = tags;
            return tags;
        }
    }
    if (hasStationTags_) {
        auto tags = rankedStationTags(countryCode,
                                      countryCode ? kTagMinimumCountForCountry : kTagMinimumCountForCatalog);
        if (!tags.empty()) {
            // The uncut ranking is stored, so a later call with another limit can be served from
            // it.
            cachedAvailableTagsByCountry_[key] = tags;
            return firstTags(tags);
        }
    }
    auto counted = countedTags(countryCode);
    // nullopt means the query could not be prepared, so nothing is cached and a later call tries
    // again. An empty list is a real answer and is cached below.
    if (!counted) return {};
    cachedAvailableTagsByCountry_[key] = *counted;
    return firstTags(*counted);
}

// Both queries return the same four columns, so one loop reads either. With a country, stations
// are counted within it and a tag needs five; without one, the stored station_count is used. The
// country form also reads catalog_station_tags: if that is absent the prepare fails, and the empty
// result sends availableTags to its next source.
std::vector<CatalogTag> CatalogReader::catalogTagList(const std::optional<std::string>& countryCode, int limit) {
    std::string sql;
    if (countryCode) {
        sql = "SELECT ct.tag,\n       ct.display_name,\n       ct.category,\n"
              "       COUNT(DISTINCT t.stationuuid) AS scoped_count\nFROM catalog_tags ct\n"
              "JOIN catalog_station_tags t ON t.tag = ct.tag\nWHERE t.country_code = ?\n" +
              visibilityClause("t") +
              "\nGROUP BY ct.tag, ct.display_name, ct.category, ct.sort_rank\nHAVING scoped_count >= " +
              std::to_string(kTagMinimumCountForCountry) +
              "\nORDER BY ct.sort_rank ASC, ct.display_name COLLATE NOCASE ASC\nLIMIT ?";
    } else {
        sql = "SELECT tag, display_name, category, station_count\nFROM catalog_tags\nWHERE station_count > 0\n"
              "ORDER BY sort_rank ASC, display_name COLLATE NOCASE ASC\nLIMIT ?";
    }
    auto row = db_->prepare(sql);
    if (!row.valid()) return {};
    int index = 1;
    if (countryCode) row.bind(index++, *countryCode);
    row.bind(index, limit);
    std::vector<CatalogTag> tags;
    while (row.next()) {
        auto tag = trimmedColumnText(row, 0);
        if (!tag) continue;
        CatalogTag entry;
        entry.tag = *tag;
        entry.displayName = trimmedColumnText(row, 1).value_or(*tag);
        entry.category = trimmedColumnText(row, 2);
        entry.stationCount = row.int64(3);
        tags.push_back(std::move(entry));
    }
    return tags;
}

std::vector<CatalogTag> CatalogReader::rankedStationTags(const std::optional<std::string>& countryCode,
                                                         std::int64_t minimumCount) {
    // Curated stations weigh most, and a tag's place in a station's list comes next. A tag held by
    // curated stations at ranks 0 and 2 and by another station at rank 1 has a curated_rank_score
    // of 12 + 5 = 17, a curated_count of 2, a rank_score of 4 + 2 + 3 = 9 and a total_count of 3.
    const std::string sql =
        "SELECT catalog_station_tags.tag,\n       COUNT(*) AS total_count,\n"
        "       SUM(CASE WHEN catalog_station_tags.curated = 1 THEN 1 ELSE 0 END) AS curated_count,\n"
        "       SUM(\n           CASE WHEN catalog_station_tags.curated = 1 THEN\n"
        "               CASE catalog_station_tags.tag_rank\n               WHEN 0 THEN 12\n"
        "               WHEN 1 THEN 8\n               WHEN 2 THEN 5\n               WHEN 3 THEN 3\n"
        "               ELSE 1\n               END\n           ELSE 0\n           END\n"
        "       ) AS curated_rank_score,\n       SUM(\n           CASE catalog_station_tags.tag_rank\n"
        "           WHEN 0 THEN 4\n           WHEN 1 THEN 3\n           WHEN 2 THEN 2\n           ELSE 1\n"
        "           END\n       ) AS rank_score\nFROM catalog_station_tags\n"
        "WHERE catalog_station_tags.tag != ''\n" +
        std::string(countryCode ? "AND catalog_station_tags.country_code = ?" : "") + "\n" +
        visibilityClause("catalog_station_tags") +
        "\nGROUP BY catalog_station_tags.tag\nORDER BY curated_rank_score DESC,\n         curated_count DESC,\n"
        "         rank_score DESC,\n         total_count DESC,\n         catalog_station_tags.tag COLLATE NOCASE ASC";
    auto row = db_->prepare(sql);
    if (!row.valid()) return {};
    if (countryCode) row.bind(1, *countryCode);
    std::vector<CatalogTag> tags;
    while (row.next()) {
        const std::string tag = cleanedTag(row.isNull(0) ? std::string() : row.text(0));
        const std::int64_t total = row.int64(1);
        // The SQL returns small groups too; they are dropped here. Within a country a total of 4
        // is left out and 5 is kept.
        if (total < minimumCount || !isOfferableTagWord(tag)) continue;
        const std::string shown(text::trimmed(tag));
        tags.push_back(CatalogTag{shown, shown, std::nullopt, total});
    }
    return tags;
}

// Derives tags from the words of the catalog rows themselves, so it needs no optional table. Each
// word is counted both as a tag and as a language, which lets the filter below tell the two uses
// apart.
std::optional<std::vector<CatalogTag>> CatalogReader::countedTags(const std::optional<std::string>& countryCode) {
    auto row = db_->prepare("SELECT tags, language, curated\nFROM catalog\nWHERE tags != ''\n" +
                            std::string(countryCode ? "AND country_code = ?" : "") + "\n" +
                            visibilityClause("catalog"));
    if (!row.valid()) return std::nullopt;
    if (countryCode) row.bind(1, *countryCode);
    // total and curated count a word's uses in the tags column, language its uses in the language
    // column.
    struct Counts {
        std::int64_t total = 0;
        std::int64_t curated = 0;
        std::int64_t language = 0;
    };
    std::unordered_map<std::string, Counts> counts;
    std::vector<std::string> order;  // first appearance, for a stable result
    while (row.next()) {
        const bool curated = row.int64(2) == 1;
        for (auto& word : splitTagWords(row.isNull(0) ? std::string() : row.text(0))) {
            // try_emplace leaves an existing entry alone, so the word enters the order list once,
            // at its first appearance, whichever column it came from.
            auto [it, inserted] = counts.try_emplace(word);
            if (inserted) order.push_back(word);
            ++it->second.total;
            if (curated) ++it->second.curated;
        }
        for (auto& word : splitTagWords(row.isNull(1) ? std::string() : row.text(1))) {
            auto [it, inserted] = counts.try_emplace(word);
            if (inserted) order.push_back(word);
            ++it->second.language;
        }
    }
    const std::int64_t minimum = countryCode ? kTagMinimumCountForCountry : kTagMinimumCountForCatalog;
    struct Candidate {
        std::string word;
        Counts counts;
    };
    std::vector<Candidate> kept;
    for (const auto& word : order) {
        const Counts& c = counts[word];
        if (c.total == 0 || c.total < minimum || !isOfferableTagWord(word)) continue;
        // A word used as a language 400 times and never by a curated station is dropped however
        // often it is a tag; one curated use keeps it. At exactly 24 language uses it still
        // passes.
        if (c.language > kCatalogLanguageWordLimit && c.curated == 0) continue;
        kept.push_back({word, c});
    }
    // Curated uses decide first, then total uses, then the localized order of the words: 3 curated
    // of 10 comes before 2 curated of 90.
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.counts.curated != b.counts.curated) return a.counts.curated > b.counts.curated;
        if (a.counts.total != b.counts.total) return a.counts.total > b.counts.total;
        return text::localizedStandardCompare(a.word, b.word) < 0;
    });
    std::vector<CatalogTag> tags;
    tags.reserve(kept.size());
    for (const auto& candidate : kept) {
        const std::string shown(text::trimmed(candidate.word));
        tags.push_back(CatalogTag{shown, shown, std::nullopt, 0});
    }
    return tags;
}

}  // namespace tavelo::catalog
