// Search-as-you-type over a generated catalog of 50,000 stations: 300 station
// names typed one character at a time, each prefix searched through the catalog
// search service (first page of 50, stream rows applied), without a filter, with
// the station's country and with a tag. Names spread as real ones do: a quarter
// keep the fixture's many scripts, the rest draw their words from a vocabulary of
// 30,000 made-up words with a long tail (Zipf), "Radio" and "FM" words, band
// frequencies and call signs, so that longer prefixes narrow the result.
//
// The peer in the same run is a plain table of the same rows answering the same
// question the service answers: every word of the query is the start of a word
// of the station's name or tags (the words as the catalog's own tokenizer cut
// them, read back from its index), the same filters, hidden duplicates left out,
// the same order and LIMIT. Each query runs through the service and then
// through the peer, one after the other, so the machine's drift lands on both,
// and their two pages are compared: any difference is printed and fails the run.
// Prints p50/p99 in milliseconds by prefix length, then by filter for the short
// prefixes, how full the pages were, and the time the service takes to open the file.
#include "Tavelo/catalog/CatalogSearchService.h"
#include "Tavelo/catalog/CatalogText.h"

#include "tests/support/CatalogFixture.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/Task.h"
#include "Platform/store/Database.h"
#include "Platform/text/Graphemes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>

namespace {

using namespace tavelo;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct Query {
    std::string text;
    std::size_t length;  // characters
    std::optional<std::string> country;
    std::optional<std::string> tag;
    std::vector<std::string> words;  // as the catalog's tokenizer cuts the text
};

// Made-up words of one to four syllables; the first ones the most common.
std::vector<std::string> vocabulary(std::size_t count, std::mt19937& random) {
    static const char* onsets[] = {"b", "br", "c", "ch", "d", "dr", "f", "g", "gr", "h", "j", "k", "kl", "l", "m",
                                   "n", "p", "pr", "qu", "r", "s", "sh", "st", "t", "tr", "v", "w", "z", ""};
    static const char* vowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea", "io", "y", "é", "ö", "ü"};
    static const char* codas[] = {"", "", "", "n", "r", "s", "l", "m", "x", "t", "nd", "st", "ck"};
    std::set<std::string> seen;
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string word;
        const int syllables = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < syllables; ++i)
            word += std::string(onsets[random() % std::size(onsets)]) + vowels[random() % std::size(vowels)] +
                    codas[random() % std::size(codas)];
        if (word.size() < 3 || !seen.insert(word).second) continue;
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        words.push_back(word);
    }
    return words;
}

// Station names as a directory holds them: a few very common words, a long tail.
void spreadNames(std::vector<catalog::CatalogSourceStation>& stations, std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto words = vocabulary(30'000, random);
    // Zipf over the vocabulary (exponent 1.05).
    std::vector<double> cumulative(words.size());
    double total = 0;
    for (std::size_t i = 0; i < words.size(); ++i) cumulative[i] = total += 1.0 / std::pow(static_cast<double>(i + 1), 1.05);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto word = [&] {
        const double at = unit(random) * total;
        return words[static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin())];
    };
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    for (auto& s : stations) {
        if (chance(25)) continue;  // the fixture's own name, in one of its many scripts
        std::string name;
        const int count = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) name += (name.empty() ? "" : " ") + word();
        if (chance(30)) name = chance(50) ? "Radio " + name : name + " Radio";
        if (chance(12)) name += " FM";
        if (chance(10)) name += " " + std::to_string(87 + random() % 21) + "." + std::to_string(random() % 10);
        if (chance(4)) {
            std::string sign = chance(50) ? "W" : "K";
            for (int i = 0; i < 3; ++i) sign += static_cast<char>('A' + random() % 26);
            name = sign + " " + name;
        }
        s.name = name;
    }
}

// The words the catalog's tokenizer cuts `text` into (a scratch table of the same tokenizer).
class Tokenizer {
public:
    explicit Tokenizer(store::Database& db) : db_(db) {
        db_.exec("CREATE VIRTUAL TABLE temp.scratch USING fts5(t, tokenize = 'unicode61 remove_diacritics 2');"
                 "CREATE VIRTUAL TABLE temp.scratch_words USING fts5vocab(temp, scratch, instance);");
    }
    std::vector<std::string> words(const std::string& text) {
        db_.exec("DELETE FROM temp.scratch");
        auto insert = db_.prepare("INSERT INTO temp.scratch (rowid, t) VALUES (1, ?)");
        insert.bind(1, text);
        insert.run();
        std::vector<std::string> out;
        auto read = db_.prepare("SELECT term FROM temp.scratch_words ORDER BY offset");
        while (read.next()) out.push_back(read.text(0));
        return out;
    }

private:
    store::Database& db_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t stationCount = argc > 1 ? std::stoul(argv[1]) : 50'000;
    const auto dir = std::filesystem::temp_directory_path() / ("catalog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "catalog.db";
    auto stations = test::CatalogFixture::generate({.stations = stationCount, .seed = 18});
    spreadNames(stations, 18);
    test::CatalogFixture::write(path, stations);

    // The peer: a plain table of the catalog's rows with each row's indexed words
    // (" w1 w2 … "), its tags ("|t1|t2|") and whether it is a hidden duplicate.
    auto plain = store::Database::open((dir / "plain.db").string());
    plain->exec("ATTACH DATABASE '" + path.string() + "' AS cat;"
                "CREATE VIRTUAL TABLE temp.indexed USING fts5vocab(cat, catalog, instance);"
                "CREATE TABLE plain (row INTEGER, stationuuid TEXT, name TEXT, name_fold TEXT, country_code TEXT, "
                "curated INTEGER, words TEXT, tags TEXT, hidden INTEGER);"
                "INSERT INTO plain SELECT c.rowid, c.stationuuid, c.name, c.name_fold, c.country_code, "
                "CAST(c.curated AS INTEGER), "
                "' ' || (SELECT group_concat(term, ' ') FROM (SELECT term FROM temp.indexed i WHERE i.doc = c.rowid "
                "ORDER BY i.offset)) || ' ', "
                "'|' || COALESCE((SELECT group_concat(tag, '|') FROM cat.catalog_station_tags t "
                "WHERE t.stationuuid = c.stationuuid), '') || '|', "
                "EXISTS (SELECT 1 FROM cat.catalog_station_groups g WHERE g.stationuuid = c.stationuuid "
                "AND g.is_canonical = 0) FROM cat.catalog c;"
                "DETACH DATABASE cat;");
    Tokenizer tokenizer(*plain);

    std::mt19937 random(7);
    std::vector<Query> queries;
    for (int n = 0; n < 300; ++n) {
        const auto& s = stations[random() % stations.size()];
        const auto characters = text::graphemeClusters(s.name);
        const std::string tag = s.tags.empty() ? "pop" : catalog::cleanedTag(s.tags.front());
        std::string prefix;
        for (std::size_t k = 0; k < std::min<std::size_t>(characters.size(), 12); ++k) {
            prefix += characters[k];
            if (characters[k] == " ") continue;
            // As the service reads it: folded, then cut by the tokenizer.
            const auto words = tokenizer.words(catalog::foldedForIndex(prefix));
            if (words.empty()) continue;
            queries.push_back({prefix, k + 1, std::nullopt, std::nullopt, words});
            queries.push_back({prefix, k + 1, s.countryCode, std::nullopt, words});
            queries.push_back({prefix, k + 1, std::nullopt, tag, words});
        }
    }

    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    rt::setMainQueue(queue);
    queue->bindToCurrentThread();
    auto service = std::make_shared<CatalogSearchService>(
        CatalogSearchService::Options{{path, [] { return std::optional<std::string>("bench"); }}, nullptr});

    // One statement per number of words: each word starts a word of the row.
    std::map<std::size_t, store::Statement> peers;
    const auto peerFor = [&](std::size_t words) -> store::Statement& {
        auto it = peers.find(words);
        if (it != peers.end()) return it->second;
        std::string sql = "SELECT stationuuid FROM plain WHERE hidden = 0";
        for (std::size_t i = 0; i < words; ++i) sql += " AND words LIKE '% ' || ?" + std::to_string(i + 3) + " || '%'";
        sql += " AND (?1 IS NULL OR country_code = ?1) AND (?2 IS NULL OR tags LIKE '%|' || ?2 || '|%')"
               " ORDER BY curated DESC, name_fold COLLATE NOCASE ASC, name COLLATE NOCASE ASC, row ASC LIMIT 50";
        return peers.emplace(words, plain->prepare(sql)).first->second;
    };
    std::map<std::size_t, std::vector<double>> serviceTimes, likeTimes;
    // By filter and prefix length: service, peer.
    std::map<std::pair<std::string, std::size_t>, std::pair<std::vector<double>, std::vector<double>>> byFilterLength;
    const auto filterName = [](const Query& q) { return q.country ? "country" : q.tag ? "tag" : "text only"; };
    std::size_t mismatches = 0, fullPages = 0;
    std::function<void(const Query&, const std::vector<Station>&)> likeSearch = [&](const Query& q,
                                                                                   const std::vector<Station>& found) {
        const auto start = Clock::now();
        store::Statement& like = peerFor(q.words.size());
        like.reset();
        if (q.country) like.bind(1, *q.country);
        else like.bind(1, nullptr);
        if (q.tag) like.bind(2, *q.tag);
        else like.bind(2, nullptr);
        for (std::size_t i = 0; i < q.words.size(); ++i) like.bind(static_cast<int>(i + 3), q.words[i]);
        std::vector<std::string> ids;
        while (like.next()) ids.push_back(like.text(0));
        const double elapsed = ms(Clock::now() - start);
        likeTimes[q.length].push_back(elapsed);
        byFilterLength[{filterName(q), q.length}].second.push_back(elapsed);
        std::vector<std::string> served;
        for (const auto& s : found) served.push_back(catalog::lowercaseUuidText(s.id));
        if (found.size() == 50) ++fullPages;
        if (served != ids && ++mismatches <= 5)
            std::printf("differ: \"%s\" country %s tag %s: service %zu rows, peer %zu rows\n", q.text.c_str(),
                        q.country.value_or("-").c_str(), q.tag.value_or("-").c_str(), served.size(), ids.size());
    };
    std::map<std::string, std::vector<double>> byFilter;  // service times without filter, with country, with tag
    std::size_t rows = 0;
    double openTime = 0;
    bool done = false;
    const std::function<void(const Query&, double)> record = [&](const Query& q, double elapsed) {
        serviceTimes[q.length].push_back(elapsed);
        byFilter[filterName(q)].push_back(elapsed);
        byFilterLength[{filterName(q), q.length}].first.push_back(elapsed);
    };
    rt::Task run = [](std::shared_ptr<CatalogSearchService> service, const std::vector<Query>* queries,
                      const std::function<void(const Query&, double)>* record, double* openTime, std::size_t* rows,
                      bool* done,
                      const std::function<void(const Query&, const std::vector<Station>&)>* likeSearch) -> rt::Task {
        const auto opening = Clock::now();
        co_await service->ensureOpen();
        *openTime = ms(Clock::now() - opening);
        for (const auto& q : *queries) {
            const auto start = Clock::now();
            std::vector<Station> found = co_await service->search(q.text, q.country, q.tag, 50, 0);
            (*record)(q, ms(Clock::now() - start));
            *rows += found.size();
            (*likeSearch)(q, found);
        }
        *done = true;
    }(service, &queries, &record, &openTime, &rows, &done, &likeSearch);
    while (!done) {
        queue->drainReady();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

    std::printf("%zu stations, %zu searches, %zu rows, %zu full pages (%.0f %%)\n", stations.size(), queries.size(), rows,
                fullPages, 100.0 * static_cast<double>(fullPages) / static_cast<double>(queries.size()));
    std::printf("%6s %8s %12s %12s %12s %12s\n", "chars", "count", "service p50", "service p99", "peer p50", "peer p99");
    for (const auto& [length, times] : serviceTimes) {
        std::printf("%6zu %8zu %12.2f %12.2f %12.2f %12.2f\n", length, times.size(), percentile(times, 0.5),
                    percentile(times, 0.99), percentile(likeTimes[length], 0.5), percentile(likeTimes[length], 0.99));
    }
    for (const auto& [filter, times] : byFilter)
        std::printf("service %-10s p50 %.2f  p99 %.2f  max %.2f\n", filter.c_str(), percentile(times, 0.5),
                    percentile(times, 0.99), percentile(times, 1.0));
    std::printf("%-10s %6s %8s %12s %12s %12s %12s\n", "filter", "chars", "count", "service p50", "service p99",
                "peer p50", "peer p99");
    for (const auto& [key, times] : byFilterLength) {
        if (key.second > 3) continue;
        std::printf("%-10s %6zu %8zu %12.2f %12.2f %12.2f %12.2f\n", key.first.c_str(), key.second,
                    times.first.size(), percentile(times.first, 0.5), percentile(times.first, 0.99),
                    percentile(times.second, 0.5), percentile(times.second, 0.99));
    }
    std::printf("open (with its country index) %.1f ms\n", openTime);
    std::printf("pages that differ from the peer's: %zu of %zu\n", mismatches, queries.size());
    std::filesystem::remove_all(dir);
    return mismatches == 0 ? 0 : 1;
}
