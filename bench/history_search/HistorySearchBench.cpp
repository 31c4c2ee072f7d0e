// The history browser's first page over a store of 100 000 entries (60 stations,
// two years, a tenth of the texts accented, 2 % hidden): each query's median and
// 99th percentile, the accent-blind full scan against SQLite's own
// instr(lower(…)) scan of the same store, the search index against the scan for
// rare and common words, the scan path's worst cases (terms under 3 characters
// and terms with more than 2 000 index candidates, first page and every page),
// and the filter lists. Titles run three to eight words drawn from a vocabulary
// of 3 000 words by Zipf's law (as song titles use words), some with a featured
// artist or a remaster note.
//
//   bench_history_search [store-file]   (generated once, then reused)

#include "Tavelo/history/SongHistoryContainer.h"

#include "Platform/store/Database.h"
#include "Platform/text/Calendar.h"
#include "Platform/text/Search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavelo;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100000;
constexpr int kStations = 60;

constexpr int kVocabulary = 3000;
constexpr double kZipfExponent = 1.0;

// Made-up words of two to four syllables, the same on every run; the first
// few are real ones, so that the most frequent words read like titles.
std::vector<std::string> makeWords() {
    const char* const common[] = {"love", "night", "dance", "heart", "summer", "blue", "fire", "dream", "river", "light",
                                  "rain", "gold", "city", "road", "wild", "home", "star", "ocean", "shadow", "echo"};
    const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "da", "ri", "mon", "tel",
                                     "bar", "sun", "gle", "fen", "dor", "pra", "lis", "quo", "wen", "xa", "zu", "hov"};
    std::vector<std::string> words(std::begin(common), std::end(common));
    std::mt19937 random(7);
    while (static_cast<int>(words.size()) < kVocabulary) {
        std::string word;
        const int count = 2 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) word += syllables[random() % std::size(syllables)];
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
}

const std::vector<std::string>& words() {
    static const std::vector<std::string> list = makeWords();
    return list;
}

// Word ranks by Zipf's law: rank r (from 1) drawn with weight 1 / r^s.
std::discrete_distribution<int>& zipf() {
    static std::discrete_distribution<int> distribution = [] {
        std::vector<double> weights;
        for (int r = 1; r <= kVocabulary; ++r) weights.push_back(1.0 / std::pow(r, kZipfExponent));
        return std::discrete_distribution<int>(weights.begin(), weights.end());
    }();
    return distribution;
}

const char* const kAccented[] = {"Café", "Señor", "Ümlaut", "Été", "Noël", "Ångström", "Crème", "Façade"};

std::string stationName(int i) { return "Station " + std::to_string(i); }

void generate(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    auto container = makeSongHistoryContainerAt(file);
    auto& context = container->mainContext();
    std::mt19937 random(42);
    const auto now = std::chrono::system_clock::now();
    const double span = 2 * 365 * 86400.0;
    context.database().exec("BEGIN");
    for (int i = 0; i < kEntries; ++i) {
        SongHistoryEntry e;
        e.stationName = stationName(static_cast<int>(random() % kStations));
        auto word = [&] { return words()[static_cast<std::size_t>(zipf()(random))]; };
        const int words = 3 + static_cast<int>(random() % 6);
        e.title = word();
        for (int w = 1; w < words; ++w) e.title += " " + word();
        if (random() % 8 == 0) e.title += " (feat. " + word() + " " + word() + ")";
        if (random() % 12 == 0) e.title += " - Remastered " + std::to_string(1970 + random() % 50);
        e.artist = "The " + word() + "s";
        if (random() % 10 == 0) e.title = std::string(kAccented[random() % std::size(kAccented)]) + " " + e.title;
        // One rare word, in a handful of entries only.
        if (i % 20000 == 7) e.title += " zyzzyva";
        e.isHidden = random() % 50 == 0;
        e.timestamp = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(span * (random() / double(std::mt19937::max()))));
        context.insert(e);
    }
    context.database().exec("COMMIT");
}

struct Figures {
    double median, p99;
};

Figures measure(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    work();  // warm the page cache
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path file =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "tavelo-history-bench-3.store";
    if (!std::filesystem::exists(file)) generate(file);
    auto container = makeSongHistoryContainerAt(file);
    auto& context = container->mainContext();
    const auto calendar = text::Calendar::current();
    const auto today = *calendar.startOfDay(std::chrono::system_clock::now());

    struct Query {
        const char* name;
        SongHistoryQuery query;
    };
    std::vector<Query> queries{{"no filter", {}},
                               {"common term", {"love", {}, {}}},
                               {"rare term (index)", {"zyzzyva", {}, {}}},
                               {"cafe", {"cafe", {}, {}}},
                               {"3 stations", {"", {stationName(1), stationName(2), stationName(3)}, {}}},
                               {"2 days", {"", {}, {{today - std::chrono::hours(24 * 3), today - std::chrono::hours(24 * 2)},
                                                    {today - std::chrono::hours(24 * 40), today - std::chrono::hours(24 * 39)}}}},
                               {"term + station", {"night", {stationName(5)}, {}}}};
    std::printf("%-24s %10s %10s %8s\n", "first page", "median ms", "p99 ms", "rows");
    for (const auto& q : queries) {
        std::size_t rows = 0;
        const Figures f = measure(100, [&] { rows = context.page(q.query, std::nullopt, 100)->size(); });
        std::printf("%-24s %10.2f %10.2f %8zu\n", q.name, f.median, f.p99, rows);
    }

    std::printf("\n%-22s %18s %18s %6s\n", "search, first page", "index p50/p99 ms", "scan p50/p99 ms", "rows");
    for (const char* term : {"zyzzyva", "zyz", "remastered 1971", "ångström", "love", "night fire", "the", "lo"}) {
        std::size_t rows = 0;
        context.setUsesSearchIndex(true);
        const Figures index = measure(100, [&] { rows = context.page({term, {}, {}}, std::nullopt, 100)->size(); });
        context.setUsesSearchIndex(false);
        const Figures scan = measure(30, [&] { (void)context.page({term, {}, {}}, std::nullopt, 100); });
        context.setUsesSearchIndex(true);
        std::printf("%-22s %8.2f / %7.2f %8.2f / %7.2f %6zu\n", term, index.median, index.p99, scan.median, scan.p99,
                    rows);
    }

    // The scan path's worst cases: below 3 characters the index is not asked;
    // above 2 000 candidates it is dropped for the ordered scan. A term that
    // matches little then walks most of the table, for the first page and more
    // so for all of them.
    const auto candidates = [&](const std::string& term) {
        auto count = context.database().prepare(
            "SELECT count(*) FROM (SELECT rowid FROM SongHistorySearch WHERE SongHistorySearch MATCH ?1 LIMIT 1000000)");
        count.bind(1, "\"" + text::searchFolded(term) + "\"");
        return count.next() ? count.int64(0) : -1;
    };
    std::vector<std::string> worst{"zq", "xa", "lo", "e"};
    // The word whose candidates lie just above the limit, and the most common one.
    std::string nearLimit;
    std::int64_t nearCount = 0;
    for (int rank = 0; rank < 400; ++rank) {
        const auto n = candidates(words()[static_cast<std::size_t>(rank)]);
        if (n > SongHistoryContext::kMaxSearchCandidates && (nearLimit.empty() || n < nearCount)) {
            nearLimit = words()[static_cast<std::size_t>(rank)];
            nearCount = n;
        }
    }
    if (!nearLimit.empty()) worst.push_back(nearLimit);
    worst.push_back(words()[0]);
    // Two common words in an order that titles seldom have: many candidates, few rows.
    for (int a = 1; a < 12; ++a) {
        const std::string pair = words()[static_cast<std::size_t>(a)] + " " + words()[0];
        if (candidates(pair) > SongHistoryContext::kMaxSearchCandidates) {
            worst.push_back(pair);
            break;
        }
    }
    std::printf("\n%-22s %10s %20s %18s %8s\n", "scan path", "candidates", "first page p50/p99", "all pages p50 ms",
                "rows");
    for (const auto& term : worst) {
        std::size_t rows = 0;
        const Figures first = measure(30, [&] { (void)context.page({term, {}, {}}, std::nullopt, 100); });
        const Figures all = measure(5, [&] {
            rows = 0;
            std::optional<SongHistoryCursor> after;
            for (;;) {
                const auto page = context.page({term, {}, {}}, after, 100);
                if (!page) break;
                rows += page->size();
                if (page->size() < 100) break;
                after = SongHistoryCursor{page->back().timestamp, page->back().id};
            }
        });
        const auto n = term.size() < 3 ? std::int64_t(-1) : candidates(term);
        std::printf("%-22s %10s %9.2f / %8.2f %18.2f %8zu\n", term.c_str(),
                    n < 0 ? "(none)" : std::to_string(n).c_str(), first.median, first.p99, all.median, rows);
    }

    auto plain = context.database().prepare(
        "SELECT id, title FROM SongHistoryEntry WHERE isHidden = 0 AND processed = 1 AND "
        "(instr(lower(title), ?1) > 0 OR instr(lower(artist), ?1) > 0) ORDER BY timestamp DESC, id DESC LIMIT 100");
    context.setUsesSearchIndex(false);
    const Figures ours = measure(50, [&] { (void)context.page({"zyzzyva", {}, {}}, std::nullopt, 100); });
    context.setUsesSearchIndex(true);
    const Figures sqlite = measure(50, [&] {
        plain.reset();
        plain.bind(1, "zyzzyva");
        while (plain.next()) {
        }
    });
    std::printf("rare-term scan: accent-blind %.2f ms, instr(lower()) %.2f ms, ratio %.2f (median)\n", ours.median,
                sqlite.median, ours.median / sqlite.median);
    std::size_t stations = 0, days = 0;
    const Figures lists = measure(20, [&] {
        const auto l = context.filterLists(calendar);
        stations = l->stations.size();
        days = l->days.size();
    });
    std::printf("filter lists: median %.2f ms, p99 %.2f ms (%zu stations, %zu days)\n", lists.median, lists.p99,
                stations, days);
    return 0;
}
