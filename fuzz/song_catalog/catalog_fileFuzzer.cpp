// Opens damaged song catalogs and searches them. The input patches a valid
// catalog file (pairs of a 16-bit offset and a byte), so the damage reaches
// past SQLite's header into the schema, the rows and the index. Whatever
// opens must be searchable without a crash.
#include "Platform/recognition/CatalogMatcher.h"
#include "Platform/recognition/SongCatalog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace tavelo::recognition;

// The directory is made once per process, so every input reuses the same two paths and the patched
// file is overwritten instead of piling up.
std::string directory() {
    static const std::string dir = [] {
        char templ[] = "/tmp/fuzz-song-catalog-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

// A fixed recurrence modulo 2^32: the same seed gives the same items, and a smaller count gives a
// prefix. The fuzz entry relies on this to rebuild parts of the stored fingerprints as queries.
Fingerprint items(std::uint32_t seed, std::size_t count) {
    Fingerprint out(count);
    std::uint32_t x = seed;
    for (auto& v : out) {
        x = x * 1664525u + 1013904223u;
        v = x;
    }
    return out;
}

// Written and read back once; later inputs patch a copy of these bytes.
const std::string& validCatalog() {
    static const std::string bytes = [] {
        std::vector<CatalogSong> songs(2);
        songs[0].title = "One";
        songs[0].artist = "A";
        songs[0].webURL = "https://example.org/1";
        songs[0].fingerprint = items(1, 60);
        songs[1].title = "Two";
        songs[1].artist = "B";
        songs[1].isrc = "USABC2400001";
        songs[1].fingerprint = items(2, 40);
        const std::string path = directory() + "/valid.db";
        if (!writeSongCatalog(path, songs)) std::abort();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file = validCatalog();
    for (size_t i = 0; i + 3 <= size; i += 3) {
        // The offset is big-endian and wrapped to the file size: bytes 01 02 FF put FF at offset
        // 258 in a file longer than that. One or two bytes left over at the end are ignored.
        const size_t offset = (size_t(data[i]) << 8 | data[i + 1]) % file.size();
        file[offset] = char(data[i + 2]);
    }
    const std::string path = directory() + "/patched.db";
    {
        // The inner block closes the stream, so the whole file is written before the catalog opens
        // it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file;
    }
    std::string error;
    auto catalog = SongCatalog::open(path, &error);
    if (!catalog) return 0;
    for (const auto& song : catalog->songs()) {
        if (song.fingerprint.empty() || song.fingerprint.size() > maxFingerprintItems) std::abort();
    }
    (void)searchCatalog(*catalog, items(1, 30));
    // The second song without its first five items: 35 remain, so the query starts inside the
    // stored fingerprint.
    Fingerprint shifted = items(2, 40);
    shifted.erase(shifted.begin(), shifted.begin() + 5);
    (void)searchCatalog(*catalog, shifted);
    return 0;
}
