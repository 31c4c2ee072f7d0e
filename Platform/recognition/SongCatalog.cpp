/*
 * Writes the song catalog, an SQLite file, and reads it back for searching. writeSongCatalog
 * checks the songs, fills a temporary database and renames it into place. SongCatalog::open checks
 * version, format and algorithm, then loads the songs with their fingerprints into memory, while
 * the key index stays on disk and is read by lookup through one prepared statement. Both
 * directions share songProblem and the format constants, so a change to the layout or the rules
 * affects both.
 */
#include "Platform/recognition/SongCatalog.h"

#include "Platform/foundation/XdgPaths.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/store/Database.h"
#include "Platform/store/Statement.h"
#include "Platform/store/Transaction.h"

#include <chromaprint.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <span>
#include <unistd.h>

namespace tavelo::recognition {

namespace {

bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Empty text counts as blank. The unsigned char matters: isspace is undefined for negative values,
// which UTF-8 bytes can give as plain char.
bool isBlank(const std::string& text) {
    for (unsigned char c : text) {
        if (!std::isspace(c)) return false;
    }
    return true;
}

// Lowest byte first on any machine: 0x01020304 is stored as 04 03 02 01.
store::Blob encodeItems(const Fingerprint& items) {
    store::Blob blob(items.size() * 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (int b = 0; b < 4; ++b) blob[4 * i + std::size_t(b)] = std::uint8_t(items[i] >> (8 * b));
    }
    return blob;
}

Fingerprint decodeItems(std::span<const std::uint8_t> blob) {
    Fingerprint items;
    items.reserve(blob.size() / 4);
    for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
        // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit an int.
        items.push_back(std::uint32_t(blob[i]) | std::uint32_t(blob[i + 1]) << 8 | std::uint32_t(blob[i + 2]) << 16 |
                        std::uint32_t(blob[i + 3]) << 24);
    }
    return items;
}

std::optional<std::string> optionalText(store::Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    return s.text(column);
}

// Stored in meta and compared at open. Items from different algorithms do not compare, so a
// catalog made under another number is refused.
const std::string algorithmName = std::to_string(int(CHROMAPRINT_ALGORITHM_DEFAULT));

}  // namespace

// Hyphens are dropped wherever they stand, then twelve characters must remain: two capitals, three
// capitals or digits, seven digits. US-AB1-23-45678 becomes USAB12345678 and passes; lowercase
// letters fail.
bool isValidISRC(const std::string& isrc) {
    std::string plain;
    for (char c : isrc) {
        if (c != '-') plain += c;
    }
    if (plain.size() != 12) return false;
    for (std::size_t i = 0; i < 12; ++i) {
        const unsigned char c = static_cast<unsigned char>(plain[i]);
        if (i < 2 && !std::isupper(c)) return false;
        if (i >= 2 && i < 5 && !std::isupper(c) && !std::isdigit(c)) return false;
        if (i >= 5 && !std::isdigit(c)) return false;
    }
    return true;
}

// Gives the first problem found, or nothing if the details pass. An optional field is checked if
// it is present, so leaving one out is no problem.
std::optional<std::string> detailsProblem(const SongDetails& details) {
    if (isBlank(details.title)) return "blank title";
    if (isBlank(details.artist)) return "blank artist";
    for (const auto* url : {&details.artworkURL, &details.appleMusicURL, &details.webURL}) {
        if (*url && !net::isWebURL(**url)) return "not an http(s) URL: " + **url;
    }
    if (details.isrc && !isValidISRC(*details.isrc)) return "bad ISRC: " + *details.isrc;
    return std::nullopt;
}

std::optional<std::string> songProblem(const CatalogSong& song) {
    if (auto problem = detailsProblem(song)) return problem;
    if (song.fingerprint.empty()) return "no fingerprint";
    if (song.fingerprint.size() > maxFingerprintItems) return "fingerprint too long";
    // Written as a negated test so that NaN, which fails any such comparison, is refused too. The
    // limit is one day, 86,400 s.
    if (!(song.duration >= 0) || song.duration > 24 * 3600) return "bad duration";
    return std::nullopt;
}

std::string defaultCatalogPath() {
    return (foundation::appdirs::applicationSupportDirectory() / "song-catalog.db").string();
}

SongCatalog::~SongCatalog() = default;

// The pointer leads into songs_, which does not change once open has returned, so it holds as long
// as the catalog does.
const CatalogSong* SongCatalog::song(std::int64_t id) const {
    const auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : &songs_[it->second];
}

std::unique_ptr<SongCatalog> SongCatalog::open(const std::string& path, std::string* error) {
    auto fails = [error](std::string why) {
        fail(error, std::move(why));
        return nullptr;
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return fails("no song catalog at " + path);

    store::OpenOptions options;
    options.readOnly = true;
    options.defensive = true;
    options.trustedSchema = false;
    std::string why;
    auto db = store::Database::open(path, options, &why);
    if (!db) return fails("song catalog cannot be opened: " + why);
    // SQLite can open a file without reading it, so a file of another kind may first fail here.
    const auto version = db->userVersion();
    if (!version) return fails("song catalog is not a database: " + db->errorMessage());
    if (*version != catalogSchemaVersion) {
        return fails("song catalog has schema version " + std::to_string(*version) + ", expected " +
                     std::to_string(catalogSchemaVersion));
    }

    {
        auto meta = db->prepare("SELECT key, value FROM meta", &why);
        if (!meta.valid()) return fails("song catalog has no meta table: " + why);
        std::optional<std::string> format, algorithm;
        while (meta.next()) {
            // A skipped row leaves its value unset, and the comparisons below then fail as they do
            // for a missing key.
            if (meta.columnType(0) != 3 /*TEXT*/ || meta.columnType(1) != 3) continue;
            const std::string key = meta.text(0);
            if (key == "format") format = meta.text(1);
            if (key == "algorithm") algorithm = meta.text(1);
        }
        if (format != std::string(catalogFormatName)) return fails("song catalog has the wrong format in meta");
        if (algorithm != algorithmName) return fails("song catalog was made with another fingerprint algorithm");
    }

    std::unique_ptr<SongCatalog> catalog(new SongCatalog());
    {
        auto rows = db->prepare(
            "SELECT id, title, artist, artworkURL, appleMusicURL, webURL, isrc, duration, fingerprint FROM songs",
            &why);
        if (!rows.valid()) return fails("song catalog has no songs table: " + why);
        for (;;) {
            const auto step = rows.step();
            if (step == store::Statement::Step::error) return fails("song catalog cannot be read: " + rows.errorMessage());
            if (step == store::Statement::Step::done) break;
            CatalogSong song;
            song.id = rows.int64(0);
            const std::string where = "song catalog row " + std::to_string(song.id) + ": ";
            // SQLite would convert a number or blob to text when read, so the stored type is
            // checked first.
            if (rows.columnType(1) != 3 || rows.columnType(2) != 3) return fails(where + "title or artist is no text");
            song.title = rows.text(1);
            song.artist = rows.text(2);
            for (int c = 3; c <= 6; ++c) {
                if (!rows.isNull(c) && rows.columnType(c) != 3) return fails(where + "a link is no text");
            }
            song.artworkURL = optionalText(rows, 3);
            song.appleMusicURL = optionalText(rows, 4);
            song.webURL = optionalText(rows, 5);
            song.isrc = optionalText(rows, 6);
            song.duration = rows.real(7);
            if (rows.columnType(8) != 4 /*BLOB*/) return fails(where + "fingerprint is no blob");
            // A view, not a copy: ten thousand songs' copies made up most of the time to open.
            const auto blob = rows.blobView(8);
            if (blob.size() % 4 != 0) return fails(where + "fingerprint is cut off");
            // Checked before decoding, so an oversized blob costs no allocation.
            if (blob.size() / 4 > maxFingerprintItems) return fails(where + "fingerprint too long");
            // The items are copied out before the next step(), after which the viewed bytes may be
            // gone.
            song.fingerprint = decodeItems(blob);
            if (auto problem = songProblem(song)) return fails(where + *problem);
            if (catalog->byID_.count(song.id)) return fails(where + "repeated");
            // The size before the push is the index the song is about to get. An index stays right
            // when the vector grows; a pointer would not.
            catalog->byID_[song.id] = catalog->songs_.size();
            catalog->songs_.push_back(std::move(song));
        }
    }

    // The index is not checked entry by entry here: for a big catalog that walks
    // millions of rows, about a minute, and the first search waits for it. Each
    // entry is checked where a search reads it (lookup), which is all a search
    // relies on; here only that the index is there and is not empty while songs are.
    auto lookup = db->prepare("SELECT song_id, position FROM fingerprint_index WHERE key = ?1", &why);
    if (!lookup.valid()) return fails("song catalog has no fingerprint index: " + why);
    if (!catalog->songs_.empty()) {
        auto any = db->prepare("SELECT 1 FROM fingerprint_index LIMIT 1", &why);
        if (!any.valid()) return fails("song catalog has no fingerprint index: " + why);
        const auto step = any.step();
        if (step == store::Statement::Step::error) return fails("song catalog index cannot be read: " + any.errorMessage());
        if (step == store::Statement::Step::done) return fails("song catalog has songs but an empty fingerprint index");
    }
    catalog->lookup_ = std::make_unique<store::Statement>(std::move(lookup));
    catalog->db_ = std::move(db);
    return catalog;
}

// Appends to out without clearing it, and on failure may leave some postings there. All calls
// share one statement and its cursor, so two lookups must not run at once.
bool SongCatalog::lookup(std::uint32_t key, std::vector<Posting>& out, std::string* error) {
    // An earlier call may have stopped midway on an error, and binding needs a reset statement.
    lookup_->reset();
    lookup_->bind(1, std::int64_t(key));
    for (;;) {
        const auto step = lookup_->step();
        if (step == store::Statement::Step::done) return true;
        if (step == store::Statement::Step::error) return fail(error, "song catalog index: " + lookup_->errorMessage());
        if (lookup_->columnType(0) != 1 /*INTEGER*/ || lookup_->columnType(1) != 1) {
            return fail(error, "song catalog index has an entry that is no number");
        }
        const Posting p{lookup_->int64(0), lookup_->int64(1)};
        const CatalogSong* s = song(p.songID);
        // Checked here, not at open: a broken entry is an error, never a wrong song or position.
        if (!s || p.position < 0 || std::size_t(p.position) >= s->fingerprint.size()) {
            return fail(error, "song catalog index points outside its songs");
        }
        out.push_back(p);
    }
}

bool writeSongCatalog(const std::string& path, const std::vector<CatalogSong>& songs, std::string* error) {
    for (const auto& song : songs) {
        if (auto problem = songProblem(song)) return fail(error, song.title + ": " + *problem);
    }
    const std::filesystem::path target(path);
    std::error_code ec;
    // ec is not tested here: if the folder is missing, opening the temporary file below fails and
    // reports it.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    std::random_device rd;
    // In the same folder as the target, so the rename stays within one file system. The process id
    // and random number keep parallel builds apart.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    // Removes the temporary file on the early returns below. It is declared before the database
    // block, so the database is closed by then.
    struct Cleanup {
        std::string file;
        bool keep = false;
        ~Cleanup() {
            if (!keep) std::filesystem::remove(file, ec);
        }
        std::error_code ec;
    } cleanup{temp, false, {}};

    std::string why;
    {
        auto db = store::Database::open(temp, {}, &why);
        if (!db) return fail(error, "cannot create " + temp + ": " + why);
        // No rollback journal is needed, as a failed build is thrown away whole. WITHOUT ROWID
        // stores the index table in primary key order, so lookup finds the rows for one key side
        // by side.
        if (!db->exec("PRAGMA journal_mode=OFF;"
                      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                      "CREATE TABLE songs(id INTEGER PRIMARY KEY, title TEXT NOT NULL, artist TEXT NOT NULL,"
                      " artworkURL TEXT, appleMusicURL TEXT, webURL TEXT, isrc TEXT, duration REAL NOT NULL,"
                      " fingerprint BLOB NOT NULL);"
                      "CREATE TABLE fingerprint_index(key INTEGER NOT NULL, song_id INTEGER NOT NULL,"
                      " position INTEGER NOT NULL, PRIMARY KEY(key, song_id, position)) WITHOUT ROWID;",
                      &why)) {
            return fail(error, "cannot write the catalog: " + why);
        }
        // One transaction for all rows; otherwise each insert would commit on its own.
        store::Transaction transaction(*db);
        auto meta = db->prepare("INSERT INTO meta(key, value) VALUES(?1, ?2)", &why);
        auto insertSong = db->prepare(
            "INSERT INTO songs(id, title, artist, artworkURL, appleMusicURL, webURL, isrc, duration, fingerprint)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            &why);
        auto insertKey = db->prepare("INSERT OR IGNORE INTO fingerprint_index(key, song_id, position) VALUES(?1, ?2, ?3)",
                                     &why);
        if (!transaction.active() || !meta.valid() || !insertSong.valid() || !insertKey.valid()) {
            return fail(error, "cannot write the catalog: " + why);
        }
        for (const auto& [key, value] : {std::pair<const char*, std::string>{"format", catalogFormatName},
                                         {"algorithm", algorithmName}}) {
            meta.reset();
            meta.bind(1, key).bind(2, value);
            if (!meta.run(&why)) return fail(error, "cannot write the catalog: " + why);
        }
        auto bindOptional = [](store::Statement& s, int index, const std::optional<std::string>& v) {
            if (v) {
                s.bind(index, *v);
            } else {
                s.bind(index, nullptr);
            }
        };
        // Ids are given here, 1 for the first song; an id already in the CatalogSong is not used.
        std::int64_t id = 0;
        for (const auto& song : songs) {
            ++id;
            insertSong.reset();
            insertSong.bind(1, id).bind(2, song.title).bind(3, song.artist);
            bindOptional(insertSong, 4, song.artworkURL);
            bindOptional(insertSong, 5, song.appleMusicURL);
            bindOptional(insertSong, 6, song.webURL);
            bindOptional(insertSong, 7, song.isrc);
            insertSong.bind(8, song.duration).bind(9, encodeItems(song.fingerprint));
            if (!insertSong.run(&why)) return fail(error, "cannot write the catalog: " + why);
            for (std::size_t p = 0; p < song.fingerprint.size(); ++p) {
                insertKey.reset();
                // The shift must equal the one searchCatalog applies to query items; a catalog
                // built with another value would give wrong hits or none. A 5,000-item song adds
                // 5,000 rows.
                insertKey.bind(1, std::int64_t(song.fingerprint[p] >> fingerprintKeyShift))
                    .bind(2, id)
                    .bind(3, std::int64_t(p));
                if (!insertKey.run(&why)) return fail(error, "cannot write the catalog: " + why);
            }
        }
        // Set in the same transaction as the rows, so the version and the contents land together.
        if (!db->setUserVersion(catalogSchemaVersion, &why) || !transaction.commit(&why)) {
            return fail(error, "cannot write the catalog: " + why);
        }
    }
    // The statements and the database are closed at the end of the block above, so the file is
    // complete. The rename swaps it in as one step: an open reader keeps the old file, and
    // RecognitionService notices the new one by its stamp.
    std::filesystem::rename(temp, target, ec);
    if (ec) return fail(error, "cannot replace " + path + ": " + ec.message());
    cleanup.keep = true;
    return true;
}

}  // namespace tavelo::recognition
