/*
 * Builds repeatable lists of made-up radio stations and turns them into catalog database files
 * that tests can open, compare or damage. generate draws every station from the tables below
 * through one seeded random engine, so the order of the draws is part of the result: adding,
 * removing or moving a draw changes the stations after it. The finished list goes to write, and
 * the path then goes to openReader or damageLeafPage. bytesOf writes and reads back in one step
 * through a temporary file.
 */
#include "tests/support/CatalogFixture.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/store/Database.h"
#include "Platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>

namespace tavelo::test {

namespace {

struct Script {
    std::vector<std::string> words;
    std::string radioWord;
    std::vector<std::string> countries;
};

// The order of the entries matters: generate takes the first script for over half the stations,
// prefers countries near the front of a list, and uses words[0] as the language text. Adding a
// word or a country changes what a draw is reduced by, and so the stations that a given seed
// yields.
const std::vector<Script>& scripts() {
    static const std::vector<Script> all{
        {{"Łódź", "Straße", "Æther", "Øresund", "Þing", "Garðar", "Đakovo", "Cœur", "Jazz", "Klassik", "Welle",
          "Café", "Señal", "Música", "Sól", "Nord", "Ost", "Süd", "Vivo", "Onda", "Chérie", "Köln"},
         "Radio",
         {"DE", "PL", "FR", "ES", "IT", "NL", "DK", "NO", "IS", "HR", "AT", "CH", "BE", "PT", "SE", "FI", "IE", "GB",
          "US", "CA", "BR", "AR", "MX", "CL", "CO", "PE"}},
        {{"Москва", "Волна", "Джаз", "Европа", "Маяк", "Ретро", "Хит"}, "Радио", {"RU", "UA", "BY", "KZ", "BG", "RS"}},
        {{"Αθήνα", "Κύμα", "Μουσική", "Λαϊκά", "Σπορ"}, "Ραδιόφωνο", {"GR", "CY"}},
        {{"القاهرة", "موسيقى", "أخبار", "القرآن", "صوت"}, "راديو", {"EG", "SA", "AE", "MA", "DZ", "JO", "LB"}},
        {{"שלום", "מוזיקה", "חדשות", "גלי"}, "רדיו", {"IL"}},
        {{"संगीत", "मिर्ची", "आकाशवाणी", "भक्ति"}, "रेडियो", {"IN", "NP"}},
        {{"เพลง", "ข่าว", "กรุงเทพ", "ลูกทุ่ง"}, "วิทยุ", {"TH"}},
        {{"音乐", "新闻", "北京", "东京", "经典"}, "电台", {"CN", "TW", "HK", "JP", "SG"}},
        {{"서울", "음악", "뉴스", "클래식"}, "라디오", {"KR"}},
    };
    return all;
}

const std::vector<std::string>& extraCountries() {
    // The long tail: a few stations each, for ~180 codes in all.
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        const std::string letters = "ABCDEFGHIKLMNOPRSTUVZ";
        // Seven first letters with 21 second letters each give 147 codes, AA to MZ; the eighth
        // adds NA, NB and NC, and the size check then ends the loop at 150. Some codes, such as BE
        // and CA, are in the Latin list as well.
        for (char a : std::string("ABCGKLMNPRSTUVZ"))
            for (char b : letters) {
                if (out.size() >= 150) return out;
                out.push_back(std::string{a, b});
            }
        return out;
    }();
    return codes;
}

// The size has to match the list: with fewer than 18 entries the rest would be empty strings, and
// generate would hand out empty tags.
const std::array<std::string, 18> kTagPool{"pop",   "rock",      "news",  "talk",     "jazz",    "classical",
                                           "dance", "oldies",    "80s",   "electronic", "house", "folk",
                                           "metal", "chillout", "sports", "hits",     "english", "música"};

}  // namespace

std::string CatalogFixture::uuidText(int index) {
    // Index 255 gives 000000ff-0000-4000-8000-0000000000ff. That is 36 characters and the
    // terminator, so 40 bytes are enough; a negative index wraps to its unsigned value and fits
    // too.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(index), static_cast<unsigned>(index));
    return text;
}

catalog::CatalogSourceStation CatalogFixture::station(int index, std::string name, std::string country,
                                                      std::vector<std::string> tags) {
    catalog::CatalogSourceStation s;
    s.stationuuid = uuidText(index);
    s.name = std::move(name);
    // The index keeps the URLs of two stations apart even when their names are equal.
    s.streamURL = "http://stream.example/" + std::to_string(index);
    s.logo = "http://logo.example/" + std::to_string(index) + ".png";
    s.countryCode = std::move(country);
    s.tags = std::move(tags);
    s.codec = "MP3";
    s.bitrate = 128;
    return s;
}

std::vector<catalog::CatalogSourceStation> CatalogFixture::generate(const Options& options) {
    // The standard fixes the output of mt19937 for a seed, and a plain remainder keeps the picks
    // the same on every standard library, which std::uniform_int_distribution does not promise.
    std::mt19937 random(options.seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<catalog::CatalogSourceStation> stations;
    stations.reserve(options.stations);
    for (std::size_t i = 0; i < options.stations; ++i) {
        // Skewed: most stations in the first script and its first countries.
        const std::size_t scriptIndex = chance(55) ? 0 : pick(scripts().size());
        // The 55% plus a ninth of the other 45% puts about 60% of the stations in the first
        // script.
        const Script& script = scripts()[scriptIndex];
        std::string country;
        if (chance(6)) country = extraCountries()[pick(extraCountries().size())];
        else {
            const std::size_t n = script.countries.size();
            // The smaller of two draws favours the front of the list: of 26 countries, the first
            // comes up in 51 of 676 cases and the last in 1.
            country = script.countries[std::min(pick(n), pick(n))];
        }
        std::string name;
        const std::size_t words = 1 + pick(3);
        for (std::size_t w = 0; w < words; ++w) {
            if (!name.empty()) name += ' ';
            name += script.words[pick(script.words.size())];
        }
        if (chance(35)) name = chance(50) ? script.radioWord + " " + name : name + " " + script.radioWord;
        if (chance(10)) name += " " + std::to_string(80 + pick(20)) + "'s";
        // Decomposing comes after the name is complete, so it covers the radio word too; an é
        // becomes an e and a combining accent.
        if (chance(8)) name = text::nfd(name);
        auto s = station(static_cast<int>(i + 1), name, country);
        s.curated = chance(15);
        const std::size_t tagCount = pick(5);
        for (std::size_t t = 0; t < tagCount; ++t) s.tags.push_back(kTagPool[std::min(pick(kTagPool.size()), pick(kTagPool.size()))]);
        if (chance(20)) s.languages = {script.words[0]};
        // The option is tested before the draw, so switching streams off also skips draws and
        // changes the stations that follow, not just their stream rows. The hostile option works
        // the same way.
        if (options.streams && chance(80)) {
            const std::size_t count = 1 + pick(3);
            // Three streams get the ranks 0, 1 and 2, the codecs MP3, AAC and MP3, and the
            // bitrates 64, 128 and 192.
            for (std::size_t k = 0; k < count; ++k) {
                catalog::CatalogSourceStream stream;
                stream.streamURL = s.streamURL + "/s" + std::to_string(k);
                stream.streamRank = static_cast<std::int64_t>(k);
                stream.isPrimary = k == 0;
                stream.source = "directory";
                stream.codec = k % 2 ? "AAC" : "MP3";
                stream.bitrate = 64 * static_cast<std::int64_t>(k + 1);
                stream.playable = chance(85) ? std::optional<std::int64_t>(1) : std::optional<std::int64_t>(0);
                if (chance(20)) stream.playableStreamURL = stream.streamURL + "?resolved";
                stream.checkedAt = "2026-12-01T00:00:00Z";
                s.streams.push_back(std::move(stream));
            }
            // Drawn apart from the streams, so a station can have 1 here while all its streams
            // have playable 0.
            s.qualityPlayable = std::optional<std::int64_t>(chance(90) ? 1 : 0);
        }
        if (options.hostile && chance(3)) s.stationuuid = "station-" + std::to_string(i);
        if (options.hostile && chance(3)) s.countryCode = std::array<std::string, 5>{" de ", "D1", "DEU", "É", "d"}[pick(5)];
        if (options.hostile && chance(3))
            s.tags.push_back(std::array<std::string, 6>{"\"jazz", "NEAR(", "a OR b", "x*", "'; DROP TABLE catalog; --",
                                                        "http://tag.example"}[pick(6)]);
        stations.push_back(std::move(s));
    }
    if (options.duplicateGroups) {
        // Every 25th station is a hidden duplicate of the one before it.
        for (std::size_t i = 25; i < stations.size(); i += 25) {
            // With 400 stations the pairs run from 24 and 25 to 374 and 375, 15 in all. Only the
            // name is copied; the identifier, country and streams stay different. No draw is made
            // here, so the option leaves the rest of the list as it was.
            stations[i - 1].groupRows = {1};
            stations[i].groupRows = {0};
            stations[i].name = stations[i - 1].name;
        }
    }
    return stations;
}

void CatalogFixture::write(const std::filesystem::path& path, const std::vector<catalog::CatalogSourceStation>& stations,
                           const catalog::CatalogWriteOptions& tables) {
    std::string error;
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller runs on even
    // without a database.
    if (!catalog::writeCatalogDatabase(path, stations, tables, &error)) ADD_FAILURE() << "catalog not written: " << error;
}

std::unique_ptr<catalog::CatalogReader> CatalogFixture::openReader(
    const std::filesystem::path& path, std::function<std::optional<std::string>()> timestamp) {
    catalog::CatalogReader::Options options;
    options.databasePath = path;
    options.installedTimestamp = std::move(timestamp);
    return std::make_unique<catalog::CatalogReader>(options);
}

bool CatalogFixture::damageLeafPage(const std::filesystem::path& path, const std::string& table) {
    std::vector<std::int64_t> pages;
    std::int64_t pageSize = 0;
    {
        // The block ends the statements and the database handle before the file is changed
        // underneath them.
        auto db = store::Database::open(path.string());
        if (!db) return false;
        auto size = db->prepare("PRAGMA page_size");
        if (!size.next()) return false;
        pageSize = size.int64(0);
        auto leaves = db->prepare("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno");
        leaves.bind(1, table);
        while (leaves.next()) pages.push_back(leaves.int64(0));
    }
    // With at least three leaves, the one at size / 2 has a leaf before and after it in page
    // order: index 1 of 3, index 2 of 4.
    if (pages.size() < 3) return false;
    // Opening for input as well as output keeps the contents; output alone would truncate the
    // file. Page numbers start at 1, so page 5 of 4096 bytes begins at 16384.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((pages[pages.size() / 2] - 1) * pageSize);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    // Stream errors stick, so this one test also covers a failed open, seek or write.
    return static_cast<bool>(file.flush());
}

std::string CatalogFixture::bytesOf(const std::vector<catalog::CatalogSourceStation>& stations,
                                    const catalog::CatalogWriteOptions& tables) {
    // The process id keeps test processes running side by side apart, and the counter does so for
    // calls within one process.
    static std::atomic<int> counter{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("catalog-fixture-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".db");
    write(path, stations, tables);
    auto read = foundation::readFileLimited(path, 1u << 30);
    // The bytes are in memory by now, so a failed removal is ignored instead of thrown.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return read.bytes;
}

}  // namespace tavelo::test
