// Downloaded catalog files, damaged: the input patches a valid catalog (pairs of
// a 16-bit page-spread offset and a byte) so the damage reaches the schema, the
// rows and the full-text index. The check before install decides; a file it
// admits must answer the reader's kinds of statements without a crash.
#include "Tavelo/catalog/CatalogFile.h"
#include "Tavelo/catalog/tools/CatalogWriter.h"

#include "Platform/store/Database.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace tavelo;

// The static is filled on the first call, so a process makes one directory and later calls return
// the same path. mkdtemp replaces the X's in place, which is why templ is a writable array and not
// a pointer to a literal.
std::string directory() {
    static const std::string dir = [] {
        char templ[] = "/tmp/fuzz-catalog-file-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

// Writes twelve stations to a real catalog once, then keeps the file's bytes in memory. Callers
// get a const reference, so a run has to patch its own copy or the damage would carry over into
// the next run.
const std::string& validCatalog() {
    static const std::string bytes = [] {
        std::vector<catalog::CatalogSourceStation> stations;
        for (int i = 1; i <= 12; ++i) {
            catalog::CatalogSourceStation s;
            // 10 + i runs from 11 to 22, always two digits, so the last group keeps its twelve
            // characters.
            s.stationuuid = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + i);
            s.name = "Radio " + std::to_string(i);
            s.streamURL = "http://stream.example/" + std::to_string(i);
            s.logo = "https://logo.example/" + std::to_string(i) + ".png";
            s.countryCode = i % 2 ? "DE" : "FR";
            s.tags = {"jazz", "news"};
            catalog::CatalogSourceStream stream;
            stream.streamURL = "http://stream.example/" + std::to_string(i) + "/hi";
            stream.isPrimary = true;
            stream.playable = 1;
            s.streams = {stream};
            s.qualityPlayable = std::optional<std::int64_t>(1);
            s.groupRows = {1};
            stations.push_back(std::move(s));
        }
        const std::string path = directory() + "/valid.db";
        if (!catalog::writeCatalogDatabase(path, stations)) std::abort();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file = validCatalog();
    // One or two leftover bytes at the end are ignored, and an input shorter than three bytes
    // leaves the catalog undamaged. When two patches hit the same offset, the later one wins.
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        // The factor 7 lets 16 bits reach up to 458745, in steps of seven, and the modulo keeps
        // the index inside the file. Bytes 0x01 0x02 give 258 * 7 = 1806, wrapped only if the file
        // is no longer than that.
        const std::size_t offset = ((std::size_t(data[i]) << 8 | data[i + 1]) * 7) % file.size();
        file[offset] = char(data[i + 2]);
    }
    const std::string path = directory() + "/patched.db";
    {
        // The inner scope closes the stream, so the bytes are flushed before the check opens the
        // path. Truncating matters because each run reuses the same file name.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file;
    }
    // A value here means the file is refused, and it must carry a reason; an empty optional admits
    // the file.
    if (const auto problem = catalog::catalogFileProblem(path)) {
        if (problem->empty()) std::abort();
        return 0;
    }
    // Admitted: the reader's statements run on it (answers may be empty, never a crash).
    auto db = store::Database::open(path, catalog::catalogOpenOptions());
    // Failing to open after admission is an accepted outcome, not an abort.
    if (!db) return 0;
    for (const char* sql : {
             "SELECT c.stationuuid, c.name, c.stream_url, c.logo FROM catalog c WHERE c.catalog MATCH '\"radio\"*' "
             "ORDER BY c.rowid LIMIT 20",
             "SELECT stream_url, playable_stream_url FROM catalog_station_streams ORDER BY stream_rank",
             "SELECT tag, COUNT(*) FROM catalog_station_tags GROUP BY tag",
             "SELECT DISTINCT country_code FROM catalog WHERE country_code != ''",
             "SELECT COUNT(*) FROM catalog WHERE NOT EXISTS (SELECT 1 FROM catalog_station_groups g WHERE "
             "g.stationuuid = catalog.stationuuid AND g.is_canonical = 0)",
         }) {
        // A statement that does not prepare on the damaged schema is skipped, and the next one
        // still runs.
        auto row = db->prepare(sql);
        while (row.valid() && row.next()) {
            for (int column = 0; column < row.columnCount(); ++column) (void)row.text(column);
        }
    }
    return 0;
}
