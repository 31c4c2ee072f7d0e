/*
 * Keeps the favorites list in memory, in the local store and in the cloud store, and carries
 * changes between them. Loading prefers the cloud copy unless it is marked stale, while saving
 * writes locally first, then to the cloud, and then runs the handlers. Cloud notifications and
 * catalog updates arrive through observers and end in setFavorites, which publishes a list without
 * saving it. Probes run in a coroutine that holds the model weakly and hands its results back
 * through the apply methods. Use create() to build an instance, because the observers need a
 * shared pointer that already owns the model.
 */
#include "Tavelo/favorites/FavoritesViewModel.h"

#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/IsoDate.h"
#include "Tavelo/model/JsonCoding.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"

#include "Platform/crypto/Sha256.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace tavelo {

namespace {

// The one rule of every reader of the stored list (Station::readList).
std::optional<std::vector<Station>> decodeStations(const foundation::Data& bytes) {
    return Station::decodeList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

foundation::Data encodeStations(const std::vector<Station>& stations) {
    const std::string text = Station::encodeList(stations);
    return foundation::Data(text.begin(), text.end());
}

// An absent value gets a digest too, so an empty cloud slot can be marked as stale. The word
// cannot collide with a real digest, which consists of hex digits.
std::string digestOf(const std::optional<foundation::Data>& bytes) {
    if (!bytes) return "none";
    return crypto::toHex(crypto::Sha256::hash(crypto::ByteView(bytes->data(), bytes->size())));
}

// The service may be made anew for each refresh by the factory in the dependencies. The strong
// pointer taken before the await keeps the model alive while its member coroutine runs.
rt::Task refreshAfterCatalogUpdate(std::weak_ptr<FavoritesViewModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    std::shared_ptr<StationSearchServiceProtocol> service = self->catalogSearchForRefresh();
    self.reset();
    if (!service) co_return;
    auto strong = weak.lock();
    if (!strong) co_return;
    co_await strong->refreshFavoritesFromCatalog(service);
}

// The cleaned list does double duty: it is what gets probed, and it is passed back so the apply
// methods can tell whether the user edited the URLs meanwhile. The model is locked only once the
// probes are done, so it may go away while they run.
rt::Task runProbes(std::weak_ptr<FavoritesViewModel> weak, ManualStationStreamBuilder::Probe probe,
                   std::vector<std::string> cleaned, std::optional<std::string> preferred, Uuid id, bool manual) {
    const auto urls = ManualStationStreamBuilder::normalizedURLs(cleaned);
    if (urls.empty()) co_return;
    std::optional<std::string> selected;
    if (manual)
        selected = ManualStationStreamBuilder::selectedURL(urls, preferred, true);
    else
        selected = ManualStationStreamBuilder::selectedURL(urls, preferred, false);
    // Sized before the probes start, so each URL has its own slot and a slot without a result
    // stays empty.
    std::vector<std::optional<ManualStreamProbeResult>> results(urls.size());
    co_await ManualStationStreamBuilder::probeAll(urls, probe, results);
    const auto notRun = std::count_if(results.begin(), results.end(), [](const auto& r) { return r && r->couldNotRun; });
    if (notRun > 0) {
        log::Logger("favorites").error("Stream check: " + std::to_string(notRun) + " of " + std::to_string(urls.size()) +
                                       " streams could not be checked on this computer (out of resources); left unchecked");
    }
    const auto checkedAt = internetDateTime(rt::mainQueue().clock().wallNow());
    const auto streams = FavoritesViewModel::buildProbedStreams(urls, results, selected, manual, checkedAt);
    auto self = weak.lock();
    if (!self) co_return;
    if (manual)
        self->applyManualProbeResults(streams, id, cleaned);
    else
        self->applyUserProbeResults(streams, id, cleaned);
}

}  // namespace

void FavoritesViewModel::probeStreams(const Uuid& stationID, const std::vector<std::string>& urls,
                                      const std::optional<std::string>& preferredURL, bool manual) {
    auto cleaned = ManualStationStreamBuilder::normalizedURLs(urls);
    if (cleaned.empty()) return;
    runProbes(weak_from_this(), deps_.probe, std::move(cleaned), preferredURL, stationID, manual);
}

// Loading comes before the observers start, so the first list is in place when a change arrives.
// The explicit reindex is needed because loading goes through setFavorites, which does not
// reindex.
std::shared_ptr<FavoritesViewModel> FavoritesViewModel::create(Dependencies dependencies) {
    std::shared_ptr<FavoritesViewModel> model(new FavoritesViewModel(std::move(dependencies)));
    model->loadFavorites();
    if (model->deps_.reindex) model->deps_.reindex(model->favorites_);
    model->startCloudObservers();
    model->startCatalogObserver();
    return model;
}

// Members are initialized in the order the class declares them. Since deps_ moves from the
// parameter, it must stay declared after the members that read from it.
FavoritesViewModel::FavoritesViewModel(Dependencies dependencies)
    : store_(dependencies.store ? *dependencies.store : UserDefaultsKeyValueStore::standard()),
      catalogSearch_(dependencies.catalogSearch),
      cloud_(dependencies.cloud ? *dependencies.cloud : foundation::CloudKeyValueStore::standard()),
      center_(dependencies.center ? *dependencies.center : rt::NotificationCenter::shared()),
      deps_(std::move(dependencies)) {
    if (!deps_.probe) deps_.probe = [](std::string url) { return ManualStationStreamBuilder::probe(std::move(url)); };
    if (!deps_.catalogDatabaseExists) {
        deps_.catalogDatabaseExists = [] {
            std::error_code ec;
            // With the error code overload, a file system error reads as a missing database
            // instead of throwing.
            return std::filesystem::exists(catalogDatabaseURL(), ec);
        };
    }
}

FavoritesViewModel::~FavoritesViewModel() {
    cloudObserver_.remove();
    foregroundObserver_.remove();
    catalogObserver_.remove();
}

std::shared_ptr<StationSearchServiceProtocol> FavoritesViewModel::catalogSearchForRefresh() const {
    if (deps_.makeCatalogSearch) return deps_.makeCatalogSearch();
    return catalogSearch_;
}

// Posts favoritesUpdated even when the list is equal, but signals the property only on a real
// change. It does not save, so loading and cloud changes can use it without writing the list back
// to the cloud.
void FavoritesViewModel::setFavorites(std::vector<Station> favorites) {
    rt::assertOnMainQueue();
    if (favorites != favorites_) {
        favorites_ = std::move(favorites);
        notifyChanged("favorites");
    }
    center_.post(notification::favoritesUpdated);
}

void FavoritesViewModel::setOnFavoritesChanged(std::function<void(const std::vector<Station>&)> handler) {
    onFavoritesChanged_ = std::move(handler);
    notifyChanged("onFavoritesChanged");
}

void FavoritesViewModel::setOnFavoritesListSynced(std::function<void()> handler) {
    onFavoritesListSynced_ = std::move(handler);
    notifyChanged("onFavoritesListSynced");
}

void FavoritesViewModel::setICloudErrorState(bool value) {
    if (iCloudErrorState_ == value) return;
    iCloudErrorState_ = value;
    notifyChanged("iCloudErrorState");
}

// Sets unreadable bytes aside under a second key, where a later save of the list does not
// overwrite them. There is one slot, so newer unreadable bytes replace older ones, and identical
// bytes are not written again.
void FavoritesViewModel::keepUnreadableCopy(const foundation::Data& bytes) {
    const std::string key = storageKey_ + kUnreadableCopySuffix;
    if (store_.data(key) == bytes) return;
    store_.set(key, foundation::Value(bytes));
}

// The mark is a digest of the outdated cloud bytes, not a flag. Once other bytes appear in the
// cloud the digests differ, and the copy no longer counts as stale.
bool FavoritesViewModel::isStaleCloudCopy(const std::optional<foundation::Data>& bytes) const {
    const auto mark = store_.string(storageKey_ + kStaleCloudCopySuffix);
    return mark && *mark == digestOf(bytes);
}

// Call this after a failed or skipped cloud write: it marks whatever the cloud holds at that
// moment.
void FavoritesViewModel::rememberCloudCopyIsStale() {
    const std::string key = storageKey_ + kStaleCloudCopySuffix;
    const std::string digest = digestOf(cloud_.data(storageKey_));
    if (store_.string(key) != digest) store_.set(key, foundation::Value(digest));
}

void FavoritesViewModel::forgetStaleCloudCopy() {
    const std::string key = storageKey_ + kStaleCloudCopySuffix;
    if (store_.string(key)) store_.set(key, std::nullopt);
}

void FavoritesViewModel::loadFavorites() {
    rt::assertOnMainQueue();
    if (!iCloudErrorState_) {
        const auto bytes = cloud_.data(storageKey_);
        // The cloud refused the newer local list: its copy is older and must not win.
        if (bytes && isStaleCloudCopy(bytes)) {
            // If the local list cannot be read, control falls through and the stale cloud copy is
            // used after all, since an older list is better than none.
            if (auto decoded = Station::readList(store_, storageKey_)) {
                setFavorites(std::move(*decoded));
                return;
            }
        }
        if (bytes) {
            // A list with an unreadable element is unreadable: it never reaches the local store.
            if (auto decoded = decodeStations(*bytes)) {
                forgetStaleCloudCopy();  // another device's list replaced the stale copy
                setFavorites(std::move(*decoded));
                // Writes the local store directly. saveFavorites would also send the list back to
                // the cloud and run the change handlers.
                store_.set(storageKey_, foundation::Value(encodeStations(favorites_)));
                return;
            }
            keepUnreadableCopy(*bytes);
        }
    }
    // Reached when the cloud is in its error state, has no list or holds an unreadable one. If the
    // local value is unreadable too, it is set aside in whichever form it was stored, and the list
    // in memory stays as it was.
    if (auto decoded = Station::readList(store_, storageKey_)) {
        setFavorites(std::move(*decoded));
    } else if (const auto bytes = store_.data(storageKey_)) {
        keepUnreadableCopy(*bytes);
    } else if (const auto text = store_.string(storageKey_)) {
        keepUnreadableCopy(foundation::Data(text->begin(), text->end()));
    }
}

void FavoritesViewModel::saveFavorites() {
    rt::assertOnMainQueue();
    const auto bytes = encodeStations(favorites_);
    // The local write comes first and does not depend on the cloud, so a refused or skipped upload
    // still leaves the change on this device.
    store_.set(storageKey_, foundation::Value(bytes));
    bool inCloud = false;
    if (!iCloudErrorState_) {
        // While the error state is set this is skipped, inCloud stays false, and the cloud's copy
        // is marked stale below.
        inCloud = cloud_.set(storageKey_, foundation::Value(bytes));
        cloud_.synchronize();
    }
    // A list the cloud did not take leaves an older copy there; the next load must not take it.
    if (inCloud) {
        forgetStaleCloudCopy();
    } else {
        rememberCloudCopyIsStale();
    }
    if (onFavoritesChanged_) onFavoritesChanged_(favorites_);
    if (deps_.reindex) deps_.reindex(favorites_);
    if (onFavoritesListSynced_) onFavoritesListSynced_();
}

void FavoritesViewModel::startCloudObservers() {
    std::weak_ptr<FavoritesViewModel> weak = weak_from_this();
    cloudObserver_ = cloud_.observeExternalChanges([weak](const rt::Notification& n) {
        // Handling is moved to the main queue because setFavorites asserts that it runs there.
        // Both closures hold the model weakly, as the model owns the observers and a strong
        // capture would form a cycle.
        rt::mainQueue().post([weak, n] {
            if (auto self = weak.lock()) self->handleCloudChange(n);
        });
    });
    foregroundObserver_ = center_.addObserver(kWillBecomeActiveNotification, [weak](const rt::Notification&) {
        rt::mainQueue().post([weak] {
            auto self = weak.lock();
            if (self && !self->iCloudErrorState_) self->cloud_.synchronize();
        });
    });
    // Comes after the observer is registered, so a change that this brings in finds its handler in
    // place.
    cloud_.synchronize();
}

void FavoritesViewModel::startCatalogObserver() {
    std::weak_ptr<FavoritesViewModel> weak = weak_from_this();
    catalogObserver_ = center_.addObserver(kCatalogDidUpdateNotification, [weak](const rt::Notification&) {
        refreshAfterCatalogUpdate(weak);
    });
}

// Takes over a list that changed in the cloud. A notification without a reason leaves the error
// state as it is, and one without a key list is treated as possibly concerning the favorites.
void FavoritesViewModel::handleCloudChange(const rt::Notification& notification) {
    if (const auto reason = notification.value<std::int64_t>(foundation::CloudKeyValueStore::changeReasonKey)) {
        switch (*reason) {
            case static_cast<std::int64_t>(foundation::CloudChangeReason::serverChange):
            case static_cast<std::int64_t>(foundation::CloudChangeReason::initialSyncChange):
                setICloudErrorState(false);
                break;
            case static_cast<std::int64_t>(foundation::CloudChangeReason::quotaViolationChange):
            case static_cast<std::int64_t>(foundation::CloudChangeReason::accountChange):
                // Quota and account changes stop here without reading the cloud. Loads and saves
                // then bypass it until a server or initial sync change clears the state.
                setICloudErrorState(true);
                return;
            default:
                break;
        }
    }
    if (const auto keys =
            notification.value<std::vector<std::string>>(foundation::CloudKeyValueStore::changedKeysKey)) {
        if (std::find(keys->begin(), keys->end(), storageKey_) == keys->end()) return;
    }
    if (iCloudErrorState_) return;
    const auto bytes = cloud_.data(storageKey_);
    // A list missing from the cloud does not clear the favorites on this device.
    if (!bytes) return;
    auto decoded = decodeStations(*bytes);
    if (!decoded) keepUnreadableCopy(*bytes);
    if (!decoded || *decoded == favorites_) return;
    // A change the store announces is another device's newer list: it wins, and ends any stale mark.
    forgetStaleCloudCopy();
    setFavorites(std::move(*decoded));
    // Stores the bytes as received. Calling saveFavorites here would write to the cloud again in
    // answer to a cloud change, so its handlers are run one by one below.
    store_.set(storageKey_, foundation::Value(*bytes));
    if (onFavoritesChanged_) onFavoritesChanged_(favorites_);
    if (deps_.reindex) deps_.reindex(favorites_);
    if (onFavoritesListSynced_) onFavoritesListSynced_();
}

rt::Async<void> FavoritesViewModel::refreshFavoritesFromCatalog(std::shared_ptr<StationSearchServiceProtocol> service) {
    if (!service || !deps_.catalogDatabaseExists()) co_return;
    if (favorites_.empty()) co_return;
    // The coroutine uses members after each await, so it holds its own strong reference until it
    // ends.
    const auto keepAlive = shared_from_this();
    const std::int64_t count = co_await service->totalStationCount();
    // With an empty catalog each lookup would find nothing, and catalog stations would lose their
    // catalog streams.
    if (count < 1) co_return;
    // The lookups work on this copy because the list may change during the awaits; it also serves
    // as the reference for spotting such changes.
    const std::vector<Station> snapshot = favorites_;
    FavoritesStationChangeCoordinator::StreamLookup streams = [service](Uuid id) { return service->catalogStreams(id); };
    FavoritesStationChangeCoordinator::StationLookup stations = [service](Uuid id) { return service->station(id); };
    const std::vector<Station> refreshed =
        co_await FavoritesStationChangeCoordinator::refreshCatalogStations(snapshot, streams, stations);
    if (refreshed == snapshot) co_return;

    // Apply by identifier onto the list as it is now: favorites edited, added or
    // removed while the catalog answered stay as the user left them.
    std::vector<Station> updated = favorites_;
    for (std::size_t i = 0; i < snapshot.size() && i < refreshed.size(); ++i) {
        if (refreshed[i] == snapshot[i]) continue;
        auto it = std::find_if(updated.begin(), updated.end(), [&](const Station& s) { return s.id == snapshot[i].id; });
        // If a favorite was A1 in the snapshot, the user made it A2 meanwhile and the catalog
        // returned A3, the entry no longer equals A1 and A2 stays. Only an untouched entry takes
        // the catalog's version.
        if (it != updated.end() && *it == snapshot[i]) *it = refreshed[i];
    }
    if (updated == favorites_) co_return;
    // setFavorites publishes the list once, and saveFavorites then stores it and runs the handlers
    // without posting again.
    setFavorites(std::move(updated));
    saveFavorites();
}

}  // namespace tavelo
