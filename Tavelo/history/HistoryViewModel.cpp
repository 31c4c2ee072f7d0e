/*
 * Loads song history page by page on the store's thread and groups the rows into day sections on
 * the main thread. A reset empties the entries and starts a new generation, loadMore sends a query
 * built from the current filters, and applyPage adds the answer and rebuilds the sections. Entries
 * hidden or recorded in the meantime are changed directly in entries_, after which the sections
 * are rebuilt the same way. Setting a filter or the container loads nothing by itself: a reload,
 * requery or loadMore has to follow. One page is in flight at a time, and a page of an earlier
 * generation is dropped.
 */
#include "Tavelo/history/HistoryViewModel.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/Notifications.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/text/Calendar.h"
#include "Platform/text/Search.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <unordered_set>

namespace tavelo {

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
// loadMore calls shared_from_this, and the debounced work relies on weak_from_this.
std::shared_ptr<HistoryViewModel> HistoryViewModel::create(Dependencies dependencies) {
    return std::shared_ptr<HistoryViewModel>(new HistoryViewModel(std::move(dependencies)));
}

HistoryViewModel::HistoryViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Both pointers are borrowed, not owned. Filling them here lets listenURL and deleteEntry
    // dereference them without a check.
    if (!deps_.defaults) deps_.defaults = &foundation::SettingsStore::standard();
    if (!deps_.center) deps_.center = &rt::NotificationCenter::shared();
}

HistoryViewModel::~HistoryViewModel() = default;

void HistoryViewModel::setContainer(std::shared_ptr<SongHistoryContainer> container) {
    if (container_ == container) return;
    container_ = std::move(container);
    changed.emit("container");
}

// rowSections_ is left alone, so the rows of the old query stay listed until applyPage rebuilds
// them.
void HistoryViewModel::reset() {
    assign(entries_, {}, "entries");
    linkChecks_.clear();
    rowsTrusted_ = false;
    cursor_.reset();
    // Must rise before loadMore copies it. If a page of generation 4 is still in flight, loadMore
    // below returns at once; applyPage later sees 4 against 5, drops the page and starts the new
    // query itself.
    ++generation_;
    // An ended or failed query left this false, and loadMore refuses to run until it is true
    // again.
    assign(canLoadMore_, true, "canLoadMore");
    assign(loadFailed_, false, "loadFailed");
    loadMore();
}

void HistoryViewModel::reload() {
    reset();
    scheduleFilterListRefresh();
}

void HistoryViewModel::requery() { reset(); }

void HistoryViewModel::scheduleSearch() {
    // The pending call holds only a weak reference, so waiting for the delay does not keep a
    // closed model alive.
    searchDebouncer_.schedule([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->requery();
    });
}

// "  ABBA " becomes "abba", and text of blanks alone becomes an empty term, which page and
// passesFilters treat as no search.
std::string HistoryViewModel::searchTerm() const {
    return text::lowercased(text::trimmedWhitespace(searchText_));
}

void HistoryViewModel::loadMore() {
    // isLoading_ is set before the work is queued, so repeated calls while scrolling cannot
    // request the same page twice.
    if (!canLoadMore_ || isLoading_ || !container_) return;
    assign(isLoading_, true, "isLoading");
    SongHistoryQuery query;
    query.searchTerm = searchTerm();
    // The filters are copied into the query because the store's thread reads them while the main
    // thread may change the originals.
    query.stations.assign(selectedStations_.begin(), selectedStations_.end());
    // Exactly the chosen days, each from its start to the next day's start.
    const auto calendar = text::Calendar::current();
    for (const auto& day : selectedDates_) {
        const auto start = calendar.startOfDay(day).value_or(day);
        // The calendar finds the next day's start, so a day of 23 or 25 hours at a clock change is
        // covered exactly. The fixed 24 hours serve only when it gives no answer.
        const auto end = calendar.addingDays(start, 1).value_or(start + std::chrono::hours(24));
        query.days.emplace_back(start, end);
    }
    const auto cursor = cursor_;
    const auto generation = generation_;
    // The page keeps the model alive until it is applied.
    container_->perform([self = shared_from_this(), query = std::move(query), cursor, generation](
                            SongHistoryContext* context) mutable {
        std::optional<std::vector<SongHistoryEntry>> page;
        // This text stands when there is no connection. applyPage reads the error only if no page
        // came with it.
        std::string error = "no connection to the store";
        if (context) page = context->page(query, cursor, pageSize, &error);
        if (error.empty()) error = "unknown error";
        // The model (and with it the store) is released on the main thread only.
        rt::post([self = std::move(self), generation, page = std::move(page), error = std::move(error)]() mutable {
            self->applyPage(generation, std::move(page), error);
        });
    });
}

void HistoryViewModel::applyPage(std::uint64_t generation, std::optional<std::vector<SongHistoryEntry>> page,
                                 const std::string& error) {
    // Cleared first, since the loadMore call for an outdated page would otherwise return at once.
    assign(isLoading_, false, "isLoading");
    if (generation != generation_) {
        // A reset came while this page loaded: its query is the one to run now.
        loadMore();
        return;
    }
    if (!page) {
        // Not "no match": the tab says the history cannot be read, and asks
        // for no further page of this query.
        syncLogger().error("Song history could not be read: " + error);
        assign(canLoadMore_, false, "canLoadMore");
        assign(hasLoadedOnce_, true, "hasLoadedOnce");
        assign(loadFailed_, true, "loadFailed");
        // If the first page of a query failed, entries_ is empty and this clears the previous
        // query's rows. If a later page failed, the entries already loaded stay listed.
        rebuildSections();
        return;
    }
    const std::size_t fetched = page ? page->size() : 0;
    // The cursor comes from the page as fetched, not from entries_. Hiding the last listed entry
    // or merging in an older one therefore does not move the point where the next page starts.
    if (fetched > 0) cursor_ = SongHistoryCursor{page->back().timestamp, page->back().id};
    if (fetched > 0) {
        std::unordered_set<SongHistoryEntryID> loaded;
        for (const auto& e : entries_) loaded.insert(e.id);
        auto next = entries_;
        for (auto& e : *page) {
            // An entry merged in since the last page is not listed twice.
            if (!loaded.contains(e.id)) next.push_back(std::move(e));
        }
        assign(entries_, std::move(next), "entries");
    }
    // A full page suggests there is more. With 200 matches the first two pages bring 100 each, and
    // the third brings none and ends the paging; a page of 37 ends it at once.
    assign(canLoadMore_, fetched >= static_cast<std::size_t>(pageSize), "canLoadMore");
    assign(hasLoadedOnce_, true, "hasLoadedOnce");
    rebuildSections();
}

void HistoryViewModel::scheduleFilterListRefresh() {
    stationListDebouncer_.schedule([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->container_) return;
        // The store's thread gets only a weak reference, which is locked again once back on the
        // main thread, so the model is not released over there.
        self->container_->perform([weak](SongHistoryContext* context) {
            std::optional<SongHistoryFilterLists> lists;
            if (context) lists = context->filterLists(text::Calendar::current());
            rt::post([weak, lists = std::move(lists)] {
                auto self = weak.lock();
                if (!self) return;
                const SongHistoryFilterLists result = lists.value_or(SongHistoryFilterLists{});
                self->assign(self->availableStations_, result.stations, "availableStations");
                self->assign(self->availableDates_, result.days, "availableDates");
                // A selected station or day that is no longer on offer is dropped from the
                // selection, since the user could not find it in the list to switch it off.
                std::set<std::string> stations;
                for (const auto& s : self->selectedStations_) {
                    // A binary search needs ascending names, which filterLists delivers from a
                    // std::set. The days come newest first, so they are searched one by one below.
                    if (std::binary_search(result.stations.begin(), result.stations.end(), s)) stations.insert(s);
                }
                std::set<rt::WallTime> dates;
                for (const auto& d : self->selectedDates_) {
                    if (std::find(result.days.begin(), result.days.end(), d) != result.days.end()) dates.insert(d);
                }
                self->setSelectedStations(std::move(stations));
                self->setSelectedDates(std::move(dates));
            });
        });
    });
}

bool HistoryViewModel::isFiltering() const {
    return !searchText_.empty() || !selectedStations_.empty() || !selectedDates_.empty();
}

void HistoryViewModel::toggleStation(const std::string& name) {
    auto next = selectedStations_;
    // erase returns 0 if the name was not selected, and only then is it inserted. Working on a
    // copy lets assign notice the change and announce it.
    if (!next.erase(name)) next.insert(name);
    setSelectedStations(std::move(next));
}

void HistoryViewModel::toggleDate(rt::WallTime day) {
    auto next = selectedDates_;
    if (!next.erase(day)) next.insert(day);
    setSelectedDates(std::move(next));
}

void HistoryViewModel::deleteEntry(const SongHistoryEntry& entry) {
    if (!container_) return;
    // A failed write is ignored: the entry leaves the list all the same.
    (void)container_->mainContext().setHidden(entry.id);
    // entry may refer to an element of entries_ or of a row, so nothing reads it after the list is
    // replaced below.
    auto next = entries_;
    std::erase_if(next, [&](const SongHistoryEntry& e) { return e.id == entry.id; });
    assign(entries_, std::move(next), "entries");
    rebuildSections();
    // Hiding the last entry of a station or day takes that choice off the filter lists.
    scheduleFilterListRefresh();
    postSongHistoryUpdated(std::nullopt, *deps_.center);
}

// Tries links in order: the entry's own recognition link, the one found for its stack, a Spotify
// search if that service is preferred and installed, and last the Apple Music link. A candidate
// that historyLinkURL turns down falls through to the next.
std::optional<std::string> HistoryViewModel::listenURL(const SongHistoryEntry& entry) const {
    std::optional<std::string> recognition = entry.shazamURL;
    if (!recognition) {
        const auto it = stackShazamURL_.find(entry.id);
        if (it != stackShazamURL_.end()) recognition = it->second;
    }
    if (auto url = historyLinkURL(recognition)) return url;
    const bool spotify = deps_.defaults->string("preferredSongService") == std::optional<std::string>("spotify");
    if (spotify && deps_.isSpotifyInstalled && deps_.isSpotifyInstalled() && deps_.spotifySearchURL) {
        if (auto url = historyLinkURL(deps_.spotifySearchURL(std::nullopt, entry.artist, entry.title))) return url;
    }
    return historyLinkURL(entry.appleMusicURL);
}

// Applies the search, station and day rules of a page query in memory, so an entry merged in by
// applyUpdatedEntry fits the current filters. A change to these rules in SongHistoryContext::page
// belongs here too.
bool HistoryViewModel::passesFilters(const SongHistoryEntry& entry) const {
    const std::string term = searchTerm();
    if (!term.empty() && !text::localizedStandardContains(entry.title, term) &&
        !text::localizedStandardContains(entry.artist, term)) {
        return false;
    }
    if (!selectedStations_.empty() && !selectedStations_.contains(entry.stationName)) return false;
    if (!selectedDates_.empty()) {
        const auto day = text::Calendar::current().startOfDay(entry.timestamp);
        // The set holds starts of days, so the entry's time is reduced to its day's start before
        // the lookup.
        if (!day || !selectedDates_.contains(*day)) return false;
    }
    return true;
}

void HistoryViewModel::applyUpdatedEntry(SongHistoryEntryID id) {
    if (!container_) return;
    auto entry = container_->mainContext().entry(id);
    if (!entry) return;
    const auto loaded = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.id == id; });
    if (loaded != entries_.end()) {
        auto next = entries_;
        next[static_cast<std::size_t>(loaded - entries_.begin())] = std::move(*entry);
        // Noted before the rebuild, which would otherwise take the old row for this id as
        // unchanged and show the earlier data.
        replacedSinceRebuild_.insert(id);
        assign(entries_, std::move(next), "entries");
        rebuildSections();
        return;
    }
    scheduleFilterListRefresh();
    if (!passesFilters(*entry)) return;
    auto next = entries_;
    // The list runs newest first, so the entry goes before the first older one: with times 50, 40,
    // 30 an entry at 35 lands before 30. If none is older it goes to the end, and a later page
    // that brings it again skips it.
    const auto at = std::find_if(next.begin(), next.end(), [&](const auto& e) { return e.timestamp < entry->timestamp; });
    next.insert(at, std::move(*entry));
    assign(entries_, std::move(next), "entries");
    rebuildSections();
}

// Runs the row builder only for the links it collects; the rows are discarded and rowSections_
// stays as it is.
void HistoryViewModel::stackEntries(const std::vector<SongHistoryEntry>& entries) {
    std::map<SongHistoryEntryID, std::string> links;
    (void)HistoryRowModel::build(entries, &links, &linkChecks_);
    assign(stackShazamURL_, std::move(links), "stackShazamURL");
}

std::string HistoryViewModel::sectionTitle(rt::WallTime date) const {
    return historySectionTitle(date, text::Calendar::current(), rt::mainQueue().clock().wallNow());
}

// Rebuilds every row from entries_, then groups them by day title. The rows now listed are moved
// out to be reused, so rowSections_ has no usable content until it is replaced at the end.
void HistoryViewModel::rebuildSections() {
    const auto calendar = text::Calendar::current();
    const auto now = rt::mainQueue().clock().wallNow();
    // The rows being replaced lend their entries (thumbnails and all) to the new ones.
    std::vector<HistoryRowModel> earlier;
    std::size_t count = 0;
    for (const auto& section : rowSections_) count += section.second.size();
    earlier.reserve(count);
    for (auto& section : rowSections_)
        for (auto& row : section.second) earlier.push_back(std::move(row));
    std::map<SongHistoryEntryID, std::string> links;
    // Read during build, so the flag and the set are updated only after it returns.
    const auto unchanged = [this](SongHistoryEntryID id) { return rowsTrusted_ && !replacedSinceRebuild_.contains(id); };
    auto rows = HistoryRowModel::build(entries_, &links, &linkChecks_, &earlier, unchanged);
    rowsTrusted_ = true;
    replacedSinceRebuild_.clear();
    assign(stackShazamURL_, std::move(links), "stackShazamURL");
    std::vector<Section> sections;
    std::map<std::string, std::size_t> byTitle;
    // Rows come newest first: a title is made once per day, not once per row.
    std::optional<std::pair<rt::WallTime, rt::WallTime>> day;
    std::size_t section = 0;
    for (auto& row : rows) {
        const rt::WallTime t = row.entry.timestamp;
        // The range includes its start and excludes its end, so an entry at exactly midnight opens
        // the next day. If the calendar gives no range, day stays empty and the next row works out
        // its title anew.
        if (!day || t < day->first || t >= day->second) {
            std::string title = historySectionTitle(t, calendar, now);
            const auto start = calendar.startOfDay(t);
            const auto end = start ? calendar.addingDays(*start, 1) : std::nullopt;
            day.reset();
            if (start && end) day.emplace(*start, *end);
            // Days with the same title share one section. With two sections present a new title
            // gets index 2, the place emplace_back then fills; an index stays valid when the
            // vector grows, unlike a reference.
            const auto [it, added] = byTitle.try_emplace(title, sections.size());
            if (added) sections.emplace_back(std::move(title), std::vector<HistoryRowModel>{});
            section = it->second;
        }
        sections[section].second.push_back(std::move(row));
    }
    std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
        // front() is valid because a section is created only when a row is about to go into it.
        return a.second.front().entry.timestamp > b.second.front().entry.timestamp;
    });
    rowSections_ = std::move(sections);
    changed.emit("rowSections");
}

}  // namespace tavelo
