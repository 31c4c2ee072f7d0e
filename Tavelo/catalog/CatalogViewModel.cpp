/*
 * Holds the state of the catalog list, namely stations, filters, tags, loading and error state,
 * and announces changes by name through one signal. Choosing a tag or a country ends in
 * searchTextChanged(), as typed text does; it cancels earlier work, raises queryGeneration_ and
 * leads to performSearch(), at once or after a debounce. performSearch() compares its generation
 * after the wait, so an answer to an outdated query is discarded. Two notifications, a new catalog
 * and a changed country choice, are handled in a later turn of the main queue.
 */
#include "Tavelo/catalog/CatalogViewModel.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <exception>

namespace tavelo {

namespace {

std::string trimmedText(std::string_view text) { return std::string(text::trimmedWhitespace(text)); }

// The coroutines take their values by copy; the model is held as the rules ask.
rt::Async<void> debouncedSearch(std::weak_ptr<CatalogViewModel> weak,
                                std::function<rt::Async<void>(CatalogViewModel&)> run) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await run(*self);
}

rt::Task pageTask(std::shared_ptr<CatalogViewModel> self, std::function<rt::Async<void>(CatalogViewModel&)> run) {
    co_await run(*self);
}

}  // namespace

const std::vector<CatalogTag>& CatalogViewModel::defaultTags() {
    // Also a marker: loadTags() compares the offered tags with this list to see whether others
    // have arrived.
    static const std::vector<CatalogTag> tags = [] {
        std::vector<CatalogTag> list;
        for (const char* word : {"pop", "rock", "news", "talk", "dance", "oldies", "jazz", "classical", "alternative",
                                 "electronic", "house", "sports", "metal", "folk", "chillout"})
            list.push_back(CatalogTag{word, word, std::nullopt, 0});
        return list;
    }();
    return tags;
}

std::shared_ptr<CatalogViewModel> CatalogViewModel::create(Dependencies dependencies) {
    auto model = std::shared_ptr<CatalogViewModel>(new CatalogViewModel(std::move(dependencies)));
    // start() needs weak_from_this(), which is still empty inside the constructor.
    model->start();
    return model;
}

CatalogViewModel::CatalogViewModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      settings_(deps_.settings ? *deps_.settings : foundation::SettingsStore::standard()),
      center_(deps_.center ? *deps_.center : rt::NotificationCenter::shared()),
      availableTags_(defaultTags()) {
    lastChosenCountry_ = settings_.string(settingsKey::catalogLastCountry).value_or("");
    countryFilter_ = deps_.userCountryCode;
    reloadInstalledCatalogInfo();
}

void CatalogViewModel::start() {
    std::weak_ptr<CatalogViewModel> weak = weak_from_this();
    catalogSwapObserver_ = center_.addObserver("catalogDidUpdate", [weak](const rt::Notification&) {
        // Posted, so the handler runs after the sender has finished, and weak, so a registered
        // observer does not keep the model alive.
        rt::post([weak] {
            if (auto self = weak.lock()) self->handleCatalogDidUpdate();
        });
    });
    countryObserver_ = center_.addObserver(notification::lastChosenCountryDidChange, [weak](const rt::Notification&) {
        rt::post([weak] {
            if (auto self = weak.lock()) self->handleLastChosenCountryChange();
        });
    });
}

CatalogViewModel::~CatalogViewModel() {
    catalogSwapObserver_.remove();
    countryObserver_.remove();
    tagLoadTask_.cancel();
    searchDebouncer_.cancel();
}

template <class T>
void CatalogViewModel::assign(T& field, T value, std::string_view name) {
    // An equal value is not announced, so code that must signal regardless has to emit by itself.
    if (field == value) return;
    field = std::move(value);
    changed.emit(name);
}

void CatalogViewModel::setStations(std::vector<Station> stations) {
    assign(stations_, std::move(stations), "stations");
    // Sent even when the list is equal and assign() stayed silent.
    postCatalogStationsDidChange(stations_, center_);
}

void CatalogViewModel::setSearchText(std::string text) { assign(searchText_, std::move(text), "searchText"); }

void CatalogViewModel::setLastSearchableSeen(std::optional<bool> value) {
    assign(lastSearchableSeen_, value, "lastSearchableSeen");
}

void CatalogViewModel::setLastChosenCountry(std::string country) {
    if (country == lastChosenCountry_) return;
    assign(lastChosenCountry_, std::move(country), "lastChosenCountry");
    // Stored before the post, because handleLastChosenCountryChange() reads the setting. In this
    // model it finds its own value and stops, which ends the circle.
    settings_.set(settingsKey::catalogLastCountry, foundation::Value(lastChosenCountry_));
    center_.post(notification::lastChosenCountryDidChange);
}

void CatalogViewModel::reloadInstalledCatalogInfo() {
    const auto stored = settings_.object(settingsKey::catalogSearchable);
    // A missing or non-boolean setting counts as searchable. The pointer looks into stored, which
    // must stay in scope.
    const bool* flag = stored ? stored->asBool() : nullptr;
    assign(isSearchable_, flag ? *flag : true, "isSearchable");
}

// --- Search ---

void CatalogViewModel::searchTextChanged(std::string_view rawText) {
    searchTask_.cancel();
    searchDebouncer_.cancel();
    // A page of the old query that is still on its way must not land in the new list.
    const std::uint64_t generation = ++queryGeneration_;
    assign(isLoadingMore_, false, "isLoadingMore");
    assign(canLoadMore_, false, "canLoadMore");
    const std::string text = trimmedText(rawText);
    if (!text.empty()) {
        assign(isLoading_, true, "isLoading");
        assign(errorMessage_, std::optional<std::string>(), "errorMessage");
        std::weak_ptr<CatalogViewModel> weak = weak_from_this();
        searchDebouncer_.schedule([weak, text, generation]() {
            return debouncedSearch(weak, [text, generation](CatalogViewModel& self) {
                // A keystroke alone does not reset these; the old query, offset and identifiers
                // last until the pause is over.
                self.assign(self.currentQuery_, text, "currentQuery");
                self.assign(self.currentOffset_, 0, "currentOffset");
                self.seenStationIDs_.clear();
                self.changed.emit("seenStationIDs");
                return self.performSearch(text, 0, false, generation);
            });
        });
        return;
    }
    setStations({});
    assign(errorMessage_, std::optional<std::string>(), "errorMessage");
    assign(currentQuery_, std::string(), "currentQuery");
    assign(currentOffset_, 0, "currentOffset");
    seenStationIDs_.clear();
    changed.emit("seenStationIDs");
    // Without text, country or tag there is nothing to look for, so the list stays empty. A filter
    // alone starts a search at once, with no debounce.
    if (!countryFilter_ && !selectedTag_) {
        assign(isLoading_, false, "isLoading");
        return;
    }
    assign(isLoading_, true, "isLoading");
    searchTask_ = pageTask(shared_from_this(), [generation](CatalogViewModel& self) {
        return self.performSearch(std::string(), 0, false, generation);
    });
}

rt::Async<void> CatalogViewModel::performSearch(std::string query, int offset, bool append, std::uint64_t generation) {
    if (append) {
        assign(isLoadingMore_, true, "isLoadingMore");
    } else {
        assign(isLoading_, true, "isLoading");
        assign(errorMessage_, std::optional<std::string>(), "errorMessage");
    }
    const std::optional<std::string> country = countryFilter_;
    const std::optional<std::string> tag = selectedTag_ ? std::optional(selectedTag_->tag) : std::nullopt;
    const auto keepAlive = shared_from_this();
    std::vector<Station> page;
    std::optional<std::string> failure;
    try {
        std::vector<Station> found = co_await deps_.searchService->search(query, country, tag, kPageSize, offset);
        page = std::move(found);
    } catch (const std::exception& error) {
        // Kept as text so that success and failure pass the same test for an outdated query below.
        failure = error.what();
    }
    // An outdated answer touches no field, not even the loading flags, since these belong to the
    // newer query by now.
    const bool superseded = rt::Task::isCurrentCancelled() || generation != queryGeneration_;
    if (failure) {
        if (superseded) co_return;
        searchLogger().error("Search error: " + *failure);
        // A failed further page leaves the list, the offset and canLoadMore_ as they are, so
        // loadMore() can ask for it again.
        if (!append) {
            assign(errorMessage_, failure, "errorMessage");
            setStations({});
        }
        assign(isLoading_, false, "isLoading");
        assign(isLoadingMore_, false, "isLoadingMore");
        co_return;
    }
    if (superseded) co_return;
    std::vector<Station> rows;
    for (auto& station : page) {
        // insert() reports false for an identifier already listed, so a station repeated within or
        // across pages is shown once.
        if (seenStationIDs_.insert(station.id).second) rows.push_back(station);
    }
    changed.emit("seenStationIDs");
    if (append) {
        stations_.insert(stations_.end(), rows.begin(), rows.end());
        changed.emit("stations");
        postCatalogStationsDidChange(stations_, center_);
    } else {
        setStations(std::move(rows));
    }
    // Moved by the size of the page, not by the rows added: if 3 of 50 stations were repeats, 47
    // are added and the offset still grows by 50. Otherwise the next page would overlap this one.
    assign(currentOffset_, offset + static_cast<int>(page.size()), "currentOffset");
    // A full page suggests more. When the total is an exact multiple of the page size, one further
    // empty page sets this to false.
    assign(canLoadMore_, page.size() >= static_cast<std::size_t>(kPageSize), "canLoadMore");
    assign(isLoading_, false, "isLoading");
    assign(isLoadingMore_, false, "isLoadingMore");
}

void CatalogViewModel::loadMore() {
    if (!canLoadMore_ || isLoadingMore_) return;
    if (currentQuery_.empty() && !countryFilter_ && !selectedTag_) return;
    assign(isLoadingMore_, true, "isLoadingMore");
    const std::uint64_t generation = queryGeneration_;
    searchTask_ = pageTask(shared_from_this(), [generation](CatalogViewModel& self) {
        return self.performSearch(self.currentQuery_, self.currentOffset_, true, generation);
    });
}

// --- Country and tag filters ---

void CatalogViewModel::selectCountry(std::optional<std::string> code) {
    // Compared before code is moved away. Another country drops the selected tag; the same one
    // keeps it, yet tags and stations are loaded again.
    const bool same = code == countryFilter_;
    assign(countryFilter_, std::move(code), "countryFilter");
    if (!same) assign(selectedTag_, std::optional<CatalogTag>(), "selectedTag");
    loadTags(true);
    // The argument points into a field the call may clear; it copies the text before doing so.
    searchTextChanged(currentQuery_);
}

// An empty choice means none made yet and kAnyCountry means no restriction was chosen; as a filter
// both are none, but needsCountrySelection() tells them apart.
std::optional<std::string> CatalogViewModel::filterOfChoice(const std::string& choice) {
    if (choice.empty() || choice == kAnyCountry) return std::nullopt;
    return choice;
}

// With codes DE and FR, JP as the user's country and no earlier choice the answer is true; with DE
// as the user's country it is false. It is false as well until codes are loaded.
bool CatalogViewModel::needsCountrySelection() const {
    if (!availableCountryCodes_ || availableCountryCodes_->empty()) return false;
    if (deps_.userCountryCode && availableCountryCodes_->count(*deps_.userCountryCode)) return false;
    return lastChosenCountry_.empty();
}

std::optional<bool> CatalogViewModel::knownCountrySelectionNeed() const {
    if (!availableCountryCodes_ && lastChosenCountry_.empty()) return std::nullopt;
    return needsCountrySelection();
}

std::optional<std::string> CatalogViewModel::preferredDefaultCountry() const {
    if (lastChosenCountry_ == kAnyCountry) return std::nullopt;
    if (!availableCountryCodes_) return deps_.userCountryCode;
    const auto& codes = *availableCountryCodes_;
    if (!lastChosenCountry_.empty() && codes.count(lastChosenCountry_)) return lastChosenCountry_;
    if (deps_.userCountryCode && codes.count(*deps_.userCountryCode)) return deps_.userCountryCode;
    if (codes.empty()) return std::nullopt;
    // The set is ordered: with AT and DE offered, FR last chosen and US as the user's country, the
    // answer is AT.
    return *codes.begin();
}

void CatalogViewModel::reconcileCountryFilter() {
    if (!availableCountryCodes_) return;
    if (countryFilter_ && availableCountryCodes_->count(*countryFilter_)) return;
    if (!countryFilter_ && lastChosenCountry_ == kAnyCountry) return;
    if (needsCountrySelection()) {
        if (countryFilter_) selectCountry(std::nullopt);
        return;
    }
    if (auto code = preferredDefaultCountry()) selectCountry(std::move(code));
}

void CatalogViewModel::restoreLastChosenCountryIfNeeded() {
    if (!lastChosenCountry_.empty() && stations_.empty()) selectCountry(filterOfChoice(lastChosenCountry_));
}

void CatalogViewModel::loadAvailableCountryCodes() {
    auto self = shared_from_this();
    // Not kept in a field, so the task holds the model itself until the answer is in.
    [](std::shared_ptr<CatalogViewModel> self) -> rt::Task {
        std::set<std::string> codes = co_await self->deps_.searchService->availableCountryCodes();
        self->assign(self->availableCountryCodes_, std::optional(std::move(codes)), "availableCountryCodes");
    }(self);
}

void CatalogViewModel::loadTags(bool force) {
    if (!force && availableTags_ != defaultTags()) return;
    const std::optional<std::string> requested = countryFilter_;
    tagLoadTask_ = [](std::shared_ptr<CatalogViewModel> self, std::optional<std::string> requested) -> rt::Task {
        std::vector<CatalogTag> answer = co_await self->deps_.searchService->availableTags(requested, kTagLimit);
        if (rt::Task::isCurrentCancelled() || self->countryFilter_ != requested) co_return;
        // The defaults stand in when no country is set; a country without tags gets an empty list.
        if (!requested && answer.empty()) answer = defaultTags();
        self->assign(self->availableTags_, std::move(answer), "availableTags");
        if (!self->selectedTag_) co_return;
        const auto& offered = self->availableTags_;
        const bool stillOffered = std::any_of(offered.begin(), offered.end(),
                                              [&](const CatalogTag& t) { return t.tag == self->selectedTag_->tag; });
        if (stillOffered) co_return;
        self->assign(self->selectedTag_, std::optional<CatalogTag>(), "selectedTag");
        self->searchTextChanged(self->searchText_);
    }(shared_from_this(), requested);
}

void CatalogViewModel::selectTag(const CatalogTag& tag) {
    // Choosing the selected tag again clears it. Just the tag text is compared, so differences in
    // the other fields do not matter.
    if (selectedTag_ && selectedTag_->tag == tag.tag) assign(selectedTag_, std::optional<CatalogTag>(), "selectedTag");
    else assign(selectedTag_, std::optional(tag), "selectedTag");
    searchTextChanged(searchText_);
}

void CatalogViewModel::handleCatalogDidUpdate() {
    reloadInstalledCatalogInfo();
    // Both facts are taken before the calls below overwrite what they rest on.
    const bool hadStations = !stations_.empty();
    const bool searchabilityChanged = lastSearchableSeen_ && *lastSearchableSeen_ != isSearchable_;
    setLastSearchableSeen(isSearchable_);
    loadAvailableCountryCodes();
    loadTags(true);
    // An empty list or a changed searchable flag clears text and tag and falls back to the default
    // country, or to none while a choice is needed. Otherwise the same text is searched again in
    // the new catalog.
    if (!hadStations || searchabilityChanged) {
        setSearchText(std::string());
        assign(selectedTag_, std::optional<CatalogTag>(), "selectedTag");
        if (needsCountrySelection()) {
            selectCountry(std::nullopt);
            return;
        }
        if (auto code = preferredDefaultCountry()) selectCountry(std::move(code));
        else searchTextChanged("");
        return;
    }
    searchTextChanged(searchText_);
}

void CatalogViewModel::handleLastChosenCountryChange() {
    const std::string stored = settings_.string(settingsKey::catalogLastCountry).value_or("");
    if (stored == lastChosenCountry_) return;
    setLastChosenCountry(stored);
    selectCountry(filterOfChoice(stored));
}

}  // namespace tavelo
