#pragma once

#include "Tavelo/model/CatalogTag.h"
#include "Tavelo/model/Debouncer.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavelo::foundation {
class SettingsStore;
}

namespace tavelo {

// The state behind the catalog tab: debounced text search in pages of 50, the
// country and tag filters, the remembered country shared between models, and
// the reaction to a newly installed catalog. Every change of `stations` posts
// "catalogStationsDidChange" with the whole list. Main thread; Qt-free.
//
// Observers hear `changed` with the property name when a value really changes
// ("stations" also for in-place appends).
class CatalogViewModel : public std::enable_shared_from_this<CatalogViewModel> {
public:
    static constexpr int kPageSize = 50;
    static constexpr int kTagLimit = 40;
    static constexpr rt::Duration kDebounceInterval = std::chrono::milliseconds(150);

    struct Dependencies {
        std::shared_ptr<StationSearchServiceProtocol> searchService;
        std::optional<std::string> userCountryCode;     // the locale's region
        foundation::SettingsStore* settings = nullptr;  // the standard settings when none
        rt::NotificationCenter* center = nullptr;       // the shared centre when none
    };

    static std::shared_ptr<CatalogViewModel> create(Dependencies dependencies);
    ~CatalogViewModel();
    CatalogViewModel(const CatalogViewModel&) = delete;
    CatalogViewModel& operator=(const CatalogViewModel&) = delete;

    static const std::vector<CatalogTag>& defaultTags();

    rt::Signal<std::string_view> changed;

    // --- State ---
    const std::vector<Station>& stations() const { return stations_; }
    bool isLoading() const { return isLoading_; }
    bool isLoadingMore() const { return isLoadingMore_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool canLoadMore() const { return canLoadMore_; }
    const std::string& currentQuery() const { return currentQuery_; }
    int currentOffset() const { return currentOffset_; }
    const std::optional<std::string>& countryFilter() const { return countryFilter_; }
    const std::optional<std::set<std::string>>& availableCountryCodes() const { return availableCountryCodes_; }
    bool isSearchable() const { return isSearchable_; }
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string text);
    const std::optional<CatalogTag>& selectedTag() const { return selectedTag_; }
    const std::vector<CatalogTag>& availableTags() const { return availableTags_; }
    const std::optional<bool>& lastSearchableSeen() const { return lastSearchableSeen_; }
    void setLastSearchableSeen(std::optional<bool> value);
    const std::string& lastChosenCountry() const { return lastChosenCountry_; }
    // The remembered choice of every country. An empty choice means none was
    // made, and asks again where the user's region has no catalog; a user
    // without a region in the catalog could otherwise never search them all.
    static constexpr const char* kAnyCountry = "*";
    // A different value is stored under "catalogLastCountry" and announced.
    void setLastChosenCountry(std::string country);
    const std::optional<std::string>& userCountryCode() const { return deps_.userCountryCode; }

    // --- Search ---
    void searchTextChanged(std::string_view text);
    void loadMore();
    void reloadInstalledCatalogInfo();

    // --- Country and tag filters ---
    void selectCountry(std::optional<std::string> code);
    bool needsCountrySelection() const;
    // needsCountrySelection() as far as it is known: absent until the catalog's
    // countries are read, unless a remembered choice already answers it.
    std::optional<bool> knownCountrySelectionNeed() const;
    void reconcileCountryFilter();
    void restoreLastChosenCountryIfNeeded();
    std::optional<std::string> preferredDefaultCountry() const;
    // The country filter a remembered choice stands for (absent: every country).
    static std::optional<std::string> filterOfChoice(const std::string& choice);
    void loadAvailableCountryCodes();
    void loadTags(bool force);
    void selectTag(const CatalogTag& tag);
    void handleCatalogDidUpdate();
    void handleLastChosenCountryChange();

private:
    explicit CatalogViewModel(Dependencies dependencies);
    void start();
    rt::Async<void> performSearch(std::string query, int offset, bool append, std::uint64_t generation);
    void setStations(std::vector<Station> stations);
    template <class T>
    void assign(T& field, T value, std::string_view name);

    Dependencies deps_;
    foundation::SettingsStore& settings_;
    rt::NotificationCenter& center_;
    std::vector<Station> stations_;
    bool isLoading_ = false;
    bool isLoadingMore_ = false;
    std::optional<std::string> errorMessage_;
    bool canLoadMore_ = false;
    rt::Task searchTask_;
    Debouncer searchDebouncer_{kDebounceInterval};
    std::string currentQuery_;
    int currentOffset_ = 0;
    std::unordered_set<Uuid> seenStationIDs_;
    std::optional<std::string> countryFilter_;
    std::optional<std::set<std::string>> availableCountryCodes_;
    bool isSearchable_ = true;
    std::string searchText_;
    std::optional<CatalogTag> selectedTag_;
    std::vector<CatalogTag> availableTags_;
    std::optional<bool> lastSearchableSeen_;
    rt::ObserverToken catalogSwapObserver_;
    rt::ObserverToken countryObserver_;
    rt::ScopedTask tagLoadTask_;
    std::string lastChosenCountry_;
    // Bumped by every text change: pages asked for under an older one apply nothing.
    std::uint64_t queryGeneration_ = 0;
};

}  // namespace tavelo
