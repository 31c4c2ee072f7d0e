/*
 * Fills a song history store and searches it both through the search index and by a plain scan,
 * expecting the same rows in the same order. titlesFound does either run: it sets a switch on the
 * shared context, follows the page cursor to the end and turns the switch back on. The later test
 * also prunes rows and asks the index table itself whether it followed.
 */
#include "Tavelo/history/SongHistoryContainer.h"

#include "Platform/store/Database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// HOME must be set, since a path cannot be built from a null pointer. Removing the folder first
// keeps out rows of an earlier run.
std::shared_ptr<SongHistoryContainer> freshStore(const std::string& name) {
    const fs::path dir = fs::path(std::getenv("HOME")) / name;
    fs::remove_all(dir);
    return makeSongHistoryContainer(dir);
}

// Every song the term finds, page by page: two rows a page by default, so the
// cursor must carry the index's narrowing too; thousands of rows take larger
// pages, each page asking the index anew.
std::vector<std::string> titlesFound(SongHistoryContext& context, const std::string& term, bool index,
                                     int pageRows = 2) {
    context.setUsesSearchIndex(index);
    std::vector<std::string> out;
    std::optional<SongHistoryCursor> after;
    // At two rows a page, seven matches take five calls: pages of 2, 2, 2 and 1, then an empty one
    // that ends the loop. A failed page ends it too, so the expected counts matter beside the
    // comparison.
    for (;;) {
        const auto page = context.page({term, {}, {}}, after, pageRows);
        if (!page || page->empty()) break;
        for (const auto& e : *page) out.push_back(e.title + " / " + e.artist);
        after = SongHistoryCursor{page->back().timestamp, page->back().id};
    }
    context.setUsesSearchIndex(true);
    return out;
}

TEST(SongHistorySearch, TheIndexFindsExactlyWhatTheScanFinds) {
    auto container = freshStore("search-scripts");
    auto& context = container->mainContext();
    const std::vector<std::pair<std::string, std::string>> songs{
        {"Café del Mar", "Energy 52"},        {"Crème Brûlée", "Ångström Élan"},
        {"Группа крови", "Кино"},             {"ЁЛКА в лесу", "Ёлка"},
        {"Σοφία", "Ελληνική Ορχήστρα"},       {"ΟΔΟΣ", "Χάρις"},
        {"東京の夜", "宇多田ヒカル"},         {"東京タワー", "坂本 九"},
        {"Straße der Liebe", "Die Ärzte"},    {"STRASSE", "Weiß"},
        {"Say \"Hi\"", "Quote Band"},         {"İstanbul", "Sezen Aksu"},
        {"Noël", "NOEL"},                     {"hidden café", "Gone"},
    };
    auto t = std::chrono::system_clock::now() - 1h;
    for (const auto& [title, artist] : songs) {
        SongHistoryEntry e;
        e.title = title;
        e.artist = artist;
        e.timestamp = (t += 1s);
        e.isHidden = title == "hidden café";
        ASSERT_TRUE(context.insert(e));
    }
    struct Case {
        std::string term;
        std::size_t found;
    };
    // "cafe" finds one row, as the other café is hidden, and "strasse" finds both spellings. "del
    // mar e" finds none: a match may not run from the end of the title into the artist "Energy".
    // Quotes, OR, NEAR and * are searched as plain text, not as query syntax.
    const std::vector<Case> cases{
        {"cafe", 1},     {"CAFÉ DEL", 1}, {"brulee", 1},   {"angstrom", 1}, {"крови", 1},   {"ёлка", 1},
        {"елка", 1},     {"σοφια", 1},    {"ΣΟΦΊΑ", 1},    {"οδος", 1},     {"東京", 2},     {"東京の", 1},
        {"ヒカル", 1},   {"strasse", 2},  {"straße", 2},   {"weiss", 1},    {"\"hi\"", 1},   {"istanbul", 1},
        {"noel", 1},     {"e", 7},        {"ab", 0},       {"zzz", 0},      {"del mar e", 0}, {"  ", 0},
        {"a\" OR \"b", 0}, {"NEAR(a b)", 0}, {"*", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        const auto scanned = titlesFound(context, c.term, false);
        EXPECT_EQ(titlesFound(context, c.term, true), scanned);
        EXPECT_EQ(scanned.size(), c.found);
    }
}

TEST(SongHistorySearch, PruningAndCommonTermsKeepTheIndexInStep) {
    auto container = freshStore("search-prune");
    auto& context = container->mainContext();
    const auto now = std::chrono::system_clock::now();
    ASSERT_TRUE(context.database().exec("BEGIN"));
    for (int i = 0; i <= SongHistoryContext::kMaxSearchCandidates; ++i) {
        SongHistoryEntry e;
        e.title = "Love Song " + std::to_string(i);
        e.artist = i % 2 ? "Old Band" : "Rare Zyzzyva";
        // Odd rows are two days old and even rows an hour, each i seconds more. The one-day cutoff
        // below parts them only while i stays under 82800, the seconds in 23 hours.
        e.timestamp = now - (i % 2 ? 48h : 1h) - std::chrono::seconds(i);
        ASSERT_TRUE(context.insert(e));
    }
    ASSERT_TRUE(context.database().exec("COMMIT"));
    // More rows than the index hands on: the scan serves the term. Pages of a
    // hundred rows still cross many times, without asking the index thousands of times.
    constexpr int kPageRows = 100;
    EXPECT_EQ(titlesFound(context, "love song", true, kPageRows).size(),
              std::size_t(SongHistoryContext::kMaxSearchCandidates + 1));
    // Rows run from 0 to the limit, so the odd ones number (limit + 1) / 2, rounded down: with a
    // limit of 4 they are rows 1 and 3.
    ASSERT_EQ(context.prune(now - 24h), (SongHistoryContext::kMaxSearchCandidates + 1) / 2);
    for (const std::string term : {"old band", "love", "zyzzyva", "song 1"}) {
        SCOPED_TRACE(term);
        EXPECT_EQ(titlesFound(context, term, true, kPageRows), titlesFound(context, term, false, kPageRows));
    }
    // Asks the index table directly, so entries left behind by pruned rows are counted even if a
    // search would not show them.
    auto index = context.database().prepare("SELECT count(*) FROM SongHistorySearch WHERE SongHistorySearch MATCH '\"old band\"'");
    ASSERT_TRUE(index.next());
    EXPECT_EQ(index.int64(0), 0);
    // An FTS5 command rather than a row: written to the column named after the table, it fails the
    // statement if the index is damaged.
    EXPECT_TRUE(context.database().exec("INSERT INTO SongHistorySearch (SongHistorySearch) VALUES ('integrity-check')"));
}

}  // namespace
}  // namespace tavelo
