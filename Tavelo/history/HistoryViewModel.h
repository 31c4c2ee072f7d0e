#pragma once

#include "Tavelo/history/HistoryRowModel.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/model/Debouncer.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo {

// The model behind the History tab: pages of the store newest first with
// search, station and day filters, the lists those filters offer, day
// sections of stacked rows, hiding, and the link a row opens. Observers hear
// of a property (by name on `changed`) only when its value changes; rowSections
// announces every rebuild. Main thread; store work runs on the store's thread.
class HistoryViewModel : public std::enable_shared_from_this<HistoryViewModel> {
public:
    using Section = std::pair<std::string, std::vector<HistoryRowModel>>;
    using SpotifySearch = std::function<std::optional<std::string>(
        const std::optional<std::string>& isrc, const std::optional<std::string>& artist,
        const std::optional<std::string>& title)>;
    struct Dependencies {
        foundation::SettingsStore* defaults = nullptr;  // the standard defaults when none
        std::function<bool()> isSpotifyInstalled;       // none: not installed
        SpotifySearch spotifySearchURL;
        rt::NotificationCenter* center = nullptr;       // the shared centre when none
    };
    static constexpr int pageSize = 100;

    static std::shared_ptr<HistoryViewModel> create(Dependencies dependencies);
    static std::shared_ptr<HistoryViewModel> create() { return create(Dependencies()); }
    ~HistoryViewModel();

    rt::Signal<std::string_view> changed;

    const std::vector<SongHistoryEntry>& entries() const { return entries_; }
    const std::vector<Section>& rowSections() const { return rowSections_; }
    const std::map<SongHistoryEntryID, std::string>& stackShazamURL() const { return stackShazamURL_; }
    bool canLoadMore() const { return canLoadMore_; }
    bool isLoading() const { return isLoading_; }
    // Counts the queries started over (a reload, a new filter or search).
    std::uint64_t query() const { return generation_; }
    bool hasLoadedOnce() const { return hasLoadedOnce_; }
    // The last page could not be read (logged): no more pages until a reset.
    bool loadFailed() const { return loadFailed_; }
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string text) { assign(searchText_, std::move(text), "searchText"); }
    const std::set<std::string>& selectedStations() const { return selectedStations_; }
    void setSelectedStations(std::set<std::string> v) { assign(selectedStations_, std::move(v), "selectedStations"); }
    const std::set<rt::WallTime>& selectedDates() const { return selectedDates_; }
    void setSelectedDates(std::set<rt::WallTime> v) { assign(selectedDates_, std::move(v), "selectedDates"); }
    const std::vector<std::string>& availableStations() const { return availableStations_; }
    const std::vector<rt::WallTime>& availableDates() const { return availableDates_; }
    const std::shared_ptr<SongHistoryContainer>& container() const { return container_; }
    void setContainer(std::shared_ptr<SongHistoryContainer> container);

    // Start over with the current filters; reload also refreshes the filter lists.
    void reload();
    void requery();
    // Requery 0.3 s after the last call.
    void scheduleSearch();
    void loadMore();
    bool isFiltering() const;
    void toggleStation(const std::string& name);
    void toggleDate(rt::WallTime day);
    // Hides the entry (pruning removes it later) and drops it from the list.
    void deleteEntry(const SongHistoryEntry& entry);
    std::optional<std::string> listenURL(const SongHistoryEntry& entry) const;
    // Merges an entry the recorder has just written.
    void applyUpdatedEntry(SongHistoryEntryID id);

    void rebuildSections();
    void stackEntries(const std::vector<SongHistoryEntry>& entries);
    // The title of the day of `date` in the current calendar.
    std::string sectionTitle(rt::WallTime date) const;

private:
    explicit HistoryViewModel(Dependencies dependencies);
    template <class T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void reset();
    void scheduleFilterListRefresh();
    void applyPage(std::uint64_t generation, std::optional<std::vector<SongHistoryEntry>> page,
                   const std::string& error);
    std::string searchTerm() const;
    bool passesFilters(const SongHistoryEntry& entry) const;

    Dependencies deps_;
    std::vector<SongHistoryEntry> entries_;
    std::vector<Section> rowSections_;
    std::map<SongHistoryEntryID, std::string> stackShazamURL_;
    bool canLoadMore_ = true;
    bool isLoading_ = false;
    bool hasLoadedOnce_ = false;
    bool loadFailed_ = false;
    std::string searchText_;
    std::set<std::string> selectedStations_;
    std::set<rt::WallTime> selectedDates_;
    std::vector<std::string> availableStations_;
    std::vector<rt::WallTime> availableDates_;
    std::shared_ptr<SongHistoryContainer> container_;
    // The next page starts after this entry; a reset raises the generation so
    // that a page of the previous query is dropped.
    std::optional<SongHistoryCursor> cursor_;
    std::uint64_t generation_ = 0;
    HistoryLinkCache linkChecks_;
    // What the next rebuild may take from the current rows without comparing:
    // nothing after a reset (a reload may bring changed entries), else every
    // entry but those replaced since.
    bool rowsTrusted_ = false;
    std::set<SongHistoryEntryID> replacedSinceRebuild_;
    Debouncer searchDebouncer_{std::chrono::milliseconds(300)};
    Debouncer stationListDebouncer_{std::chrono::milliseconds(250)};
};

}  // namespace tavelo
