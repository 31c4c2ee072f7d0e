#pragma once

#include "Tavelo/favorites/ManualStationStreamBuilder.h"
#include "Tavelo/model/CatalogStationStream.h"
#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/playback/FavoritesListProviding.h"

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// The user's favorite stations: kept as JSON under "favorites_v1" in the local
// settings and, as the same bytes, in the cloud key-value store, with the list
// operations the panel, the editor and the player use. Main thread.
//
// Observers hear `changed` with the property name: "favorites" when the list
// really changes, "onFavoritesChanged" and "onFavoritesListSynced" on every
// assignment, "iCloudErrorState" when it changes. Every assignment or change
// of the list also posts "favoritesUpdated".
class FavoritesViewModel final : public FavoritesListProviding,
                                 public std::enable_shared_from_this<FavoritesViewModel> {
public:
    static constexpr const char* kStorageKey = "favorites_v1";
    // Stored bytes that did not fully decode are kept here before anything overwrites them.
    static constexpr const char* kUnreadableCopySuffix = ".unreadable";
    // Local only: the SHA-256 (hex, or "none" for no value) of the cloud copy a
    // newer local list could not replace (the cloud refused it). That copy never
    // wins over the local list; any other cloud value does, as before.
    static constexpr const char* kStaleCloudCopySuffix = ".staleCloudCopy";
    static constexpr const char* kCatalogDidUpdateNotification = "catalogDidUpdate";
    static constexpr const char* kWillBecomeActiveNotification = "applicationWillBecomeActive";

    struct Dependencies {
        KeyValueStore* store = nullptr;  // the local settings; the standard ones when none
        std::shared_ptr<StationSearchServiceProtocol> catalogSearch;
        foundation::CloudKeyValueStore* cloud = nullptr;  // the standard cloud store when none
        rt::NotificationCenter* center = nullptr;         // the shared centre when none
        // The search index of the favorites (rebuilt from the list).
        std::function<void(const std::vector<Station>&)> reindex;
        // A fresh catalog search for the refresh after a catalog update; the injected one when none.
        std::function<std::shared_ptr<StationSearchServiceProtocol>()> makeCatalogSearch;
        // Whether the catalog database file exists; "catalog.db" in the application support folder when none.
        std::function<bool()> catalogDatabaseExists;
        // The single-URL probe; ManualStationStreamBuilder::probe when none.
        ManualStationStreamBuilder::Probe probe;
    };

    static std::shared_ptr<FavoritesViewModel> create(Dependencies dependencies);
    ~FavoritesViewModel() override;
    FavoritesViewModel(const FavoritesViewModel&) = delete;
    FavoritesViewModel& operator=(const FavoritesViewModel&) = delete;

    rt::Signal<std::string_view> changed;

    // --- The list and its store ---
    std::vector<Station> favorites() const override { return favorites_; }
    const std::vector<Station>& list() const { return favorites_; }
    // Replaces the list without saving.
    void setFavorites(std::vector<Station> favorites);
    void setOnFavoritesChanged(std::function<void(const std::vector<Station>&)> handler) override;
    void setOnFavoritesListSynced(std::function<void()> handler);
    bool iCloudErrorState() const { return iCloudErrorState_; }
    const std::string& storageKey() const { return storageKey_; }

    void saveFavorites();
    void handleCloudChange(const rt::Notification& notification);
    // Refreshes every favorite against the catalog; edits made meanwhile are kept.
    rt::Async<void> refreshFavoritesFromCatalog(std::shared_ptr<StationSearchServiceProtocol> service);

    // The catalog search the refresh after a catalog update uses.
    std::shared_ptr<StationSearchServiceProtocol> catalogSearchForRefresh() const;

    // --- List operations ---
    bool isFavorite(const Uuid& id) const;
    void toggleFavorite(const Station& station, bool atTop = false);
    void addFavorite(const Station& station, bool atTop = false);
    void removeFavorites(const std::set<std::size_t>& positions);
    void moveFavorite(std::size_t index, int offset);
    void replaceFavorite(const Station& station);
    void selectStream(const FavoriteStationStream& stream, const Uuid& stationID) override;
    void refreshCatalogStreams(const Station& station);
    void applyCatalogStreams(const std::vector<CatalogStationStream>& streams, const Uuid& stationID);
    void probeManualStreams(const Uuid& stationID, const std::vector<std::string>& urls,
                            const std::optional<std::string>& preferredURL);
    void probeUserStreams(const Uuid& stationID, const std::vector<std::string>& urls,
                          const std::optional<std::string>& preferredURL);

    // Steps of the probes, public for the editor and tests.
    void applyManualProbeResults(const std::vector<FavoriteStationStream>& streams, const Uuid& stationID,
                                 const std::vector<std::string>& probedURLs);
    void applyUserProbeResults(const std::vector<FavoriteStationStream>& streams, const Uuid& stationID,
                               const std::vector<std::string>& probedURLs);
    static std::optional<std::vector<FavoriteStationStream>> prepareProbedStreams(
        std::vector<FavoriteStationStream> streams, const std::string& selection);
    static std::vector<std::string> streamURLList(const Station& station);
    // One stream per probed URL (position i has rank i), stamped with `checkedAt`.
    static std::vector<FavoriteStationStream> buildProbedStreams(
        const std::vector<std::string>& urls, const std::vector<std::optional<ManualStreamProbeResult>>& results,
        const std::optional<std::string>& selectedURL, bool manual, const std::string& checkedAt);

private:
    explicit FavoritesViewModel(Dependencies dependencies);
    void loadFavorites();
    void startCloudObservers();
    void startCatalogObserver();
    // Changes the list in place: observers, one "favoritesUpdated", one save.
    void mutate(const std::function<void(std::vector<Station>&)>& change);
    void notifyChanged(std::string_view property) { changed.emit(property); }
    void setICloudErrorState(bool value);
    void keepUnreadableCopy(const foundation::Data& bytes);
    // Whether `bytes` are the cloud copy a newer local list could not replace.
    bool isStaleCloudCopy(const std::optional<foundation::Data>& bytes) const;
    void rememberCloudCopyIsStale();
    void forgetStaleCloudCopy();
    std::vector<Station>::iterator find(const Uuid& id);
    void probeStreams(const Uuid& stationID, const std::vector<std::string>& urls,
                      const std::optional<std::string>& preferredURL, bool manual);

    std::vector<Station> favorites_;
    std::function<void(const std::vector<Station>&)> onFavoritesChanged_;
    std::function<void()> onFavoritesListSynced_;
    std::string storageKey_ = kStorageKey;
    KeyValueStore& store_;
    std::shared_ptr<StationSearchServiceProtocol> catalogSearch_;
    foundation::CloudKeyValueStore& cloud_;
    rt::NotificationCenter& center_;
    Dependencies deps_;
    rt::ObserverToken cloudObserver_;
    rt::ObserverToken foregroundObserver_;
    rt::ObserverToken catalogObserver_;
    bool iCloudErrorState_ = false;
};

}  // namespace tavelo
