/*
 * Builds the SQLite catalog from a list of stations and packs finished database bytes for
 * publishing. writeCatalogDatabase creates the tables, opens a transaction and hands over to
 * writeStations, which fills them before the commit. The schema and the inserts read the same
 * options, so both sides must agree on which tables and stream columns exist. makeCatalogRelease
 * works apart from this on bytes given by the caller. Failures come back as false or an empty
 * optional, with the reason in the error string if one was passed.
 */
#include "Tavelo/catalog/tools/CatalogWriter.h"

#include "Tavelo/catalog/CatalogText.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/crypto/Bytes.h"
#include "Platform/crypto/Sha256.h"
#include "Platform/foundation/Json.h"
#include "Platform/store/Database.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <set>
#include <span>

namespace tavelo::catalog {

namespace {

namespace fs = std::filesystem;

// This one list drives both the CREATE TABLE text and the INSERT text, so names, order and types
// cannot drift apart. A column added here also needs an entry of the same name in the row map in
// writeStations, because the lookup there throws for an unknown name.
const std::vector<std::pair<std::string, std::string>> kStreamColumns{
    {"stationuuid", "TEXT"},  {"stream_url", "TEXT"},        {"stream_rank", "INTEGER"},
    {"is_primary", "INTEGER"}, {"source", "TEXT"},           {"codec", "TEXT"},
    {"bitrate", "INTEGER"},   {"redirected_from", "TEXT"},   {"playable", "INTEGER"},
    {"playable_stream_url", "TEXT"}, {"quality_score", "REAL"}, {"response_ms", "INTEGER"},
    {"codec_confidence", "REAL"}, {"bitrate_confidence", "REAL"}, {"failure_reason", "TEXT"},
    {"checked_at", "TEXT"},   {"authority", "TEXT"},         {"authority_rank", "INTEGER"},
};

// Turns an empty optional into SQL NULL; strings and doubles pass unchanged and other types are
// widened to a 64-bit integer.
template <class T>
store::SqlValue sqlValue(const std::optional<T>& value) {
    if (!value) return std::monostate{};
    // The choice has to be made at compile time: the integer cast in the last branch would not
    // compile for a string.
    if constexpr (std::is_same_v<T, std::string>) return *value;
    else if constexpr (std::is_same_v<T, double>) return *value;
    else return static_cast<std::int64_t>(*value);
}

// Puts one space between words, and an empty list gives an empty string. An empty word in the
// middle still adds its space, so {"jazz", "", "soul"} becomes "jazz  soul" with two. Tags that
// contain spaces cannot be told apart again afterwards.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Returns false so that a caller can set the message and leave in one statement. With a null error
// the message is dropped.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Fills the tables in one pass over the stations and returns at the first failed statement,
// leaving the commit to the caller. Rows of the side tables are written directly, while the main
// rows wait in a temporary table until their final order is known. Tag totals gathered on the way
// are written last.
bool writeStations(store::Database& db, const std::vector<CatalogSourceStation>& stations,
                   const CatalogWriteOptions& options, std::string* error) {
    // Staged first, then copied in result order, so that row order is the search order.
    if (!db.exec("CREATE TEMP TABLE staging (stationuuid, name, name_fold, stream_url, logo, country_code, tags, "
                 "language, curated, codec, bitrate, search_text)",
                 error))
        return false;
    auto insertStation = db.prepare(
        "INSERT INTO staging (stationuuid, name, name_fold, stream_url, logo, country_code, tags, language, curated, "
        "codec, bitrate, search_text) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        error);
    if (!insertStation.valid()) return false;
    // These stay unprepared for tables that are switched off, since preparing an INSERT for a
    // table the schema did not create would fail. Each later use is guarded by the same option.
    store::Statement insertTag, insertGroup, insertQuality, insertStream;
    if (options.stationTags) {
        insertTag = db.prepare(
            "INSERT INTO catalog_station_tags (stationuuid, tag, country_code, curated, tag_rank) VALUES (?, ?, ?, ?, ?)",
            error);
        if (!insertTag.valid()) return false;
    }
    if (options.stationGroups) {
        insertGroup = db.prepare("INSERT INTO catalog_station_groups (stationuuid, is_canonical) VALUES (?, ?)", error);
        if (!insertGroup.valid()) return false;
    }
    if (options.stationQuality) {
        insertQuality = db.prepare(
            "INSERT INTO catalog_station_quality (stationuuid, playable, playable_stream_url) VALUES (?, ?, ?)", error);
        if (!insertQuality.valid()) return false;
    }
    std::vector<std::string> streamColumns;
    if (options.stationStreams) {
        std::string names, marks;
        // Names and question marks grow in step, so three kept columns give "a, b, c" and "?, ?,
        // ?". streamColumns remembers the same order for binding.
        for (const auto& [name, type] : kStreamColumns) {
            if (name == options.omitStreamColumn) continue;
            streamColumns.push_back(name);
            names += (names.empty() ? "" : ", ") + name;
            marks += marks.empty() ? "?" : ", ?";
        }
        insertStream = db.prepare("INSERT INTO catalog_station_streams (" + names + ") VALUES (" + marks + ")", error);
        if (!insertStream.valid()) return false;
    }
    // Stations per cleaned tag. The map keeps its keys sorted, which later settles the order of
    // tags with equal counts.
    std::map<std::string, std::int64_t> tagCounts;

    for (const auto& s : stations) {
        const std::string tags = joined(s.tags);
        // SQLite accepts new bindings only after a statement that has run is reset, so each reuse
        // begins this way.
        insertStation.reset();
        insertStation.bind(1, s.stationuuid).bind(2, s.name).bind(3, foldedForIndex(s.name)).bind(4, s.streamURL);
        insertStation.bind(5, s.logo).bind(6, s.countryCode).bind(7, tags).bind(8, joined(s.languages));
        insertStation.bind(9, static_cast<std::int64_t>(s.curated ? 1 : 0)).bind(10, s.codec);
        insertStation.bind(11, sqlValue(s.bitrate));
        // The search field offers names, tags and languages alike.
        insertStation.bind(12, foldedForIndex(s.name + " " + tags + " " + joined(s.languages)));
        if (!insertStation.run(error)) return false;

        // Holds the cleaned tags of this station only, so a station adds at most one to a tag's
        // count and gets at most one row per tag.
        std::set<std::string> seen;
        std::int64_t rank = 0;
        // A single 0 among the group rows hides the station from the tag totals, so {1, 0} counts
        // as hidden. No group rows at all means it is not hidden. Hidden stations still get their
        // rows in the other tables.
        const bool hidden = std::find(s.groupRows.begin(), s.groupRows.end(), 0) != s.groupRows.end();
        for (const auto& tag : s.tags) {
            const std::string cleaned = cleanedTag(tag);
            // Tags are compared after cleaning, and the first one wins. If they clean to "jazz",
            // "", "jazz" and "soul", the rows written are jazz with rank 0 and soul with rank 1.
            if (cleaned.empty() || !seen.insert(cleaned).second) continue;
            if (!hidden) ++tagCounts[cleaned];
            // This test comes after the counting because catalog_tags needs the totals even when
            // the per-station table is switched off.
            if (!options.stationTags) continue;
            insertTag.reset();
            insertTag.bind(1, s.stationuuid).bind(2, cleaned).bind(3, s.countryCode);
            insertTag.bind(4, static_cast<std::int64_t>(s.curated ? 1 : 0)).bind(5, rank++);
            if (!insertTag.run(error)) return false;
        }
        if (options.stationGroups) {
            for (int canonical : s.groupRows) {
                insertGroup.reset();
                insertGroup.bind(1, s.stationuuid).bind(2, static_cast<std::int64_t>(canonical));
                if (!insertGroup.run(error)) return false;
            }
        }
        // The outer optional says whether the station was checked at all, and without it no row is
        // written. A check with an empty inner value does write a row, with NULL as playable. The
        // station id is the primary key here, so a repeated id makes the insert fail and ends the
        // write.
        if (options.stationQuality && s.qualityPlayable) {
            insertQuality.reset();
            insertQuality.bind(1, s.stationuuid).bind(2, sqlValue(*s.qualityPlayable)).bind(3, s.qualityStreamURL);
            if (!insertQuality.run(error)) return false;
        }
        if (options.stationStreams) {
            for (const auto& stream : s.streams) {
                // Values are keyed by column name, so the order of this list does not matter;
                // streamColumns decides what is bound and where. An omitted column is simply never
                // looked up.
                const std::map<std::string, store::SqlValue> row{
                    {"stationuuid", s.stationuuid},
                    {"stream_url", stream.streamURL},
                    {"stream_rank", stream.streamRank},
                    {"is_primary", static_cast<std::int64_t>(stream.isPrimary ? 1 : 0)},
                    {"source", sqlValue(stream.source)},
                    {"codec", sqlValue(stream.codec)},
                    {"bitrate", sqlValue(stream.bitrate)},
                    {"redirected_from", sqlValue(stream.redirectedFrom)},
                    {"playable", sqlValue(stream.playable)},
                    {"playable_stream_url", sqlValue(stream.playableStreamURL)},
                    {"quality_score", sqlValue(stream.qualityScore)},
                    {"response_ms", sqlValue(stream.responseMS)},
                    {"codec_confidence", sqlValue(stream.codecConfidence)},
                    {"bitrate_confidence", sqlValue(stream.bitrateConfidence)},
                    {"failure_reason", sqlValue(stream.failureReason)},
                    {"checked_at", sqlValue(stream.checkedAt)},
                    {"authority", sqlValue(stream.authority)},
                    {"authority_rank", sqlValue(stream.authorityRank)},
                };
                insertStream.reset();
                // SQL parameters are numbered from 1.
                int index = 1;
                for (const auto& column : streamColumns) insertStream.bind(index++, row.at(column));
                if (!insertStream.run(error)) return false;
            }
        }
    }

    // Curated stations come first, then the folded name decides, then the name as written. A
    // curated "Zeta" is therefore stored before an uncurated "Alpha". Without resultOrder the
    // staging rowid keeps the order of the input.
    const std::string order = options.resultOrder ? " ORDER BY CAST(curated AS INTEGER) DESC, name_fold COLLATE NOCASE "
                                                    "ASC, name COLLATE NOCASE ASC"
                                                  : " ORDER BY rowid";
    // SELECT * matches columns by position, so the staging table must list its columns in the same
    // order as this INSERT.
    if (!db.exec("INSERT INTO catalog (stationuuid, name, name_fold, stream_url, logo, country_code, tags, language, "
                 "curated, codec, bitrate, search_text) SELECT * FROM staging" +
                     order + "; DROP TABLE staging;",
                 error))
        return false;
    if (options.catalogTags) {
        auto insert = db.prepare(
            "INSERT INTO catalog_tags (tag, display_name, category, station_count, sort_rank) VALUES (?, ?, ?, ?, ?)",
            error);
        if (!insert.valid()) return false;
        // Offered in order of use; only words a person would pick.
        std::vector<std::pair<std::string, std::int64_t>> ordered(tagCounts.begin(), tagCounts.end());
        // The list starts in tag order and the sort is stable, so ties stay alphabetical: blues 2,
        // jazz 5, soul 2 becomes jazz, blues, soul.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::int64_t rank = 0;
        for (const auto& [tag, count] : ordered) {
            // Skipped words use up no rank, so sort_rank runs from 0 without gaps.
            if (!isOfferableTagWord(tag)) continue;
            insert.reset();
            // The tag doubles as its display name, and the category stays NULL.
            insert.bind(1, tag).bind(2, tag).bind(3, nullptr).bind(4, count).bind(5, rank++);
            if (!insert.run(error)) return false;
        }
    }
    return true;
}

}  // namespace

// The order of steps matters: schema first, then all rows inside one transaction, then the index
// optimization after the commit. A false result may leave an incomplete file at the path.
bool writeCatalogDatabase(const fs::path& path, const std::vector<CatalogSourceStation>& stations,
                          const CatalogWriteOptions& options, std::string* error) {
    // The error code form does not throw, and its result is ignored because a missing file is
    // normal. If an old catalog could not be removed, creating the tables below fails instead.
    std::error_code ec;
    fs::remove(path, ec);
    auto db = store::Database::open(path.string(), {}, error);
    if (!db) return false;
    // The journal mode cannot change inside a transaction, so the schema runs before one is
    // opened. Only search_text is indexed for matching; the UNINDEXED columns are stored and
    // returned with a hit. The prefix indexes cover the first one, two and three characters, which
    // helps searches such as "ja*".
    std::string schema =
        "PRAGMA journal_mode = MEMORY;\n"
        "CREATE VIRTUAL TABLE catalog USING fts5(stationuuid UNINDEXED, name UNINDEXED, name_fold UNINDEXED, "
        "stream_url UNINDEXED, logo UNINDEXED, country_code UNINDEXED, tags UNINDEXED, language UNINDEXED, "
        "curated UNINDEXED, codec UNINDEXED, bitrate UNINDEXED, search_text, "
        "tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2 3');\n";
    if (options.stationGroups)
        schema +=
            "CREATE TABLE catalog_station_groups (stationuuid TEXT NOT NULL, is_canonical INTEGER NOT NULL);\n"
            "CREATE INDEX catalog_station_groups_uuid ON catalog_station_groups (stationuuid, is_canonical);\n";
    // One index serves lookups by station, the other lookups by tag, optionally narrowed to a
    // country.
    if (options.stationTags)
        schema +=
            "CREATE TABLE catalog_station_tags (stationuuid TEXT NOT NULL, tag TEXT NOT NULL, country_code TEXT NOT "
            "NULL, curated INTEGER NOT NULL, tag_rank INTEGER);\n"
            "CREATE INDEX catalog_station_tags_uuid ON catalog_station_tags (stationuuid, tag);\n"
            "CREATE INDEX catalog_station_tags_tag ON catalog_station_tags (tag, country_code);\n";
    if (options.catalogTags)
        schema +=
            "CREATE TABLE catalog_tags (tag TEXT NOT NULL, display_name TEXT, category TEXT, station_count INTEGER "
            "NOT NULL, sort_rank INTEGER NOT NULL);\n";
    if (options.stationQuality)
        schema +=
            "CREATE TABLE catalog_station_quality (stationuuid TEXT PRIMARY KEY, playable INTEGER, "
            "playable_stream_url TEXT);\n";
    if (options.stationStreams) {
        std::string columns;
        // The skip test must stay the same as in writeStations, or the INSERT would name a column
        // that is not in the table.
        for (const auto& [name, type] : kStreamColumns) {
            if (name == options.omitStreamColumn) continue;
            columns += (columns.empty() ? "" : ", ") + name + " " + type;
        }
        schema += "CREATE TABLE catalog_station_streams (" + columns + ");\n";
        // The index needs stationuuid, so omitting that column makes the schema fail.
        schema += "CREATE INDEX catalog_station_streams_uuid ON catalog_station_streams (stationuuid);\n";
    }
    if (!db->exec(schema, error)) return false;
    // One transaction around all inserts spares a separate commit for every row.
    store::Transaction transaction(*db);
    if (!transaction.active()) return fail(error, "cannot begin: " + db->errorMessage());
    if (!writeStations(*db, stations, options, error)) return false;
    if (!transaction.commit(error)) return false;
    // This is an FTS5 command in the form of an INSERT into the column named after the table. It
    // merges the pieces of the search index into one and adds no station. If it fails, the method
    // returns false although the rows are already committed.
    return db->exec("INSERT INTO catalog (catalog) VALUES ('optimize');", error);
}

std::string sha256Hex(std::string_view bytes) { return crypto::toHex(crypto::Sha256::hash(bytes)); }

// Compresses the database, hashes the compressed bytes and derives the archive name from that
// hash. Nothing is written to disk, and the timestamp goes into the manifest as given.
std::optional<CatalogRelease> makeCatalogRelease(const std::string& databaseBytes, const std::string& timestamp,
                                                 std::string* error) {
    const auto encoded = compression::lzfseEncode(
        std::span(reinterpret_cast<const std::uint8_t*>(databaseBytes.data()), databaseBytes.size()));
    if (!encoded.ok()) {
        if (error) *error = std::string(compression::describe(*encoded.error));
        return std::nullopt;
    }
    CatalogRelease release;
    release.archive.assign(encoded.bytes.begin(), encoded.bytes.end());
    // The digest covers the archive and not the database inside it, so a download can be checked
    // before it is unpacked.
    release.sha256 = sha256Hex(release.archive);
    // The first 16 hex digits tie the name to the content: a digest starting with 0123456789abcdef
    // gives catalog-0123456789abcdef.lzfse.
    release.archiveName = "catalog-" + release.sha256.substr(0, 16) + ".lzfse";
    nlohmann::json entry = {{"name", release.archiveName},
                            {"sha256", release.sha256},
                            {"sizeBytes", static_cast<std::int64_t>(release.archive.size())},
                            {"searchable", true}};
    // The brace depth in channels matters: it makes an array holding one object. With one pair
    // fewer, the library would read two plain two-element arrays.
    nlohmann::json manifest = {{"timestamp", timestamp},
                               {"curatedPacked", entry},
                               {"curatedUnpacked", entry},
                               {"fullPacked", entry},
                               {"fullUnpacked", entry},
                               {"channels", nlohmann::json::array({{{"name", "release"}, {"catalog", "fullPacked"}}})}};
    release.manifestJson = foundation::dumpJson(manifest, 2);
    return release;
}

}  // namespace tavelo::catalog
