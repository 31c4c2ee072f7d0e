#pragma once

#include "Tavelo/history/SongHistoryEntry.h"

#include "Platform/runtime/Clock.h"
#include "Platform/store/Database.h"
#include "Platform/text/Calendar.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo {

// What a page of the history browser asks for; every value reaches SQL bound.
struct SongHistoryQuery {
    std::string searchTerm;                         // empty: no search
    std::vector<std::string> stations;              // empty: every station
    std::vector<std::pair<rt::WallTime, rt::WallTime>> days;  // [start, end); empty: every day
};

// The last entry of a page: the next page starts after it.
struct SongHistoryCursor {
    rt::WallTime timestamp{};
    SongHistoryEntryID id{};
};

struct SongHistoryFilterLists {
    std::vector<std::string> stations;  // distinct names, code-point order
    std::vector<rt::WallTime> days;     // distinct starts of days, latest first
};

double secondsSince1970(rt::WallTime t);
rt::WallTime wallTimeFromSeconds(double seconds);

// One connection to the history store. Use it from one thread at a time.
// Failed reads give nothing; failed writes give nothing with the reason.
class SongHistoryContext {
public:
    explicit SongHistoryContext(std::unique_ptr<store::Database> database);
    ~SongHistoryContext();

    // Stores the entry (its id is ignored) and gives the new id.
    std::optional<SongHistoryEntryID> insert(const SongHistoryEntry& entry, std::string* error = nullptr);
    // Newest first, hidden and unprocessed entries included.
    std::optional<std::vector<SongHistoryEntry>> newest(int limit);
    std::optional<SongHistoryEntry> entry(SongHistoryEntryID id);
    bool setHidden(SongHistoryEntryID id, std::string* error = nullptr);
    // Deletes the entry with its search-index entry (inside a caller's transaction too).
    bool remove(SongHistoryEntryID id, std::string* error = nullptr);
    // Visible entries (not hidden, processed) matching the query, newest first;
    // nothing, with the reason, when the store cannot be read.
    std::optional<std::vector<SongHistoryEntry>> page(const SongHistoryQuery& query,
                                                       const std::optional<SongHistoryCursor>& after, int limit,
                                                       std::string* error = nullptr);
    // Deletes hidden entries and visible ones older than the cutoff in one
    // transaction; the number deleted once committed.
    std::optional<int> prune(rt::WallTime cutoff, std::string* error = nullptr);
    // Station names and days of the visible entries.
    std::optional<SongHistoryFilterLists> filterLists(const text::Calendar& calendar);

    store::Database& database() { return *database_; }

    // At most this many rows found by the search index are checked one by one;
    // beyond it the ordered scan is cheaper.
    static constexpr int kMaxSearchCandidates = 2000;
    // Off: every search scans (for comparisons).
    void setUsesSearchIndex(bool on) { useSearchIndex_ = on; }

private:
    std::optional<SongHistoryEntryID> insertRow(const SongHistoryEntry& entry, std::string* error);
    bool addToSearchIndex(std::int64_t id, std::string_view title, std::string_view artist, std::string* error);
    // Index entries leave by the text they were added with.
    bool removeFromSearchIndex(std::int64_t id, std::string_view title, std::string_view artist, std::string* error);
    // The ids whose folded title or artist hold every trigram of the term;
    // nothing when the term is too short or too common for the index.
    std::optional<std::vector<std::int64_t>> searchCandidates(std::string_view searchTerm, std::string* error);

    bool useSearchIndex_ = true;
    std::unique_ptr<store::Database> database_;
};

}  // namespace tavelo
