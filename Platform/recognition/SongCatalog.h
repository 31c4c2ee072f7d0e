#pragma once
// The local song catalog: the songs recognition can name, with their whole
// fingerprints and an index of fingerprint keys. A SQLite file
// ($XDG_DATA_HOME/tavelo/song-catalog.db) that `tavelo-songcatalog` writes and
// the matcher reads. The file is outside input: it is opened read-only, with a
// defensive, untrusted schema, and every row is checked before it is used.

#include "Platform/recognition/Fingerprint.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo::store {
class Database;
class Statement;
}  // namespace tavelo::store

namespace tavelo::recognition {

inline constexpr int catalogSchemaVersion = 1;
inline constexpr const char* catalogFormatName = "tavelo-song-catalog";
inline constexpr std::size_t maxFingerprintItems = 30000;
// An index key is the top 20 bits of an item.
inline constexpr int fingerprintKeyShift = 12;

// What a catalog tells about a song.
struct SongDetails {
    std::string title;
    std::string artist;
    std::optional<std::string> artworkURL;
    std::optional<std::string> appleMusicURL;
    std::optional<std::string> webURL;
    std::optional<std::string> isrc;
};

struct CatalogSong : SongDetails {
    std::int64_t id = 0;
    double duration = 0;
    Fingerprint fingerprint;
};

// Two letters, three letters or digits, seven digits (hyphens allowed between the groups).
bool isValidISRC(const std::string& isrc);
// Why the details cannot go into a catalog (blank texts, bad links); nothing when they can.
std::optional<std::string> detailsProblem(const SongDetails& details);
// The same, and the fingerprint's size and the duration.
std::optional<std::string> songProblem(const CatalogSong& song);

// The default catalog file.
std::string defaultCatalogPath();

class SongCatalog {
public:
    // Opens the catalog and checks its songs; nothing (and `error` names why) when it
    // is missing or broken. Index entries are checked as lookups read them.
    static std::unique_ptr<SongCatalog> open(const std::string& path, std::string* error = nullptr);
    ~SongCatalog();

    const std::vector<CatalogSong>& songs() const { return songs_; }
    const CatalogSong* song(std::int64_t id) const;

    struct Posting {
        std::int64_t songID;
        std::int64_t position;
    };
    // Every (song, position) whose item has this key; false when the index cannot be
    // read or an entry read points outside the songs.
    bool lookup(std::uint32_t key, std::vector<Posting>& out, std::string* error = nullptr);

private:
    SongCatalog() = default;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::Statement> lookup_;
    std::vector<CatalogSong> songs_;
    std::unordered_map<std::int64_t, std::size_t> byID_;
};

// Writes a new catalog of these songs to a temporary file beside `path` and
// renames it over `path`; the old catalog stays untouched on failure.
bool writeSongCatalog(const std::string& path, const std::vector<CatalogSong>& songs, std::string* error = nullptr);

}  // namespace tavelo::recognition
