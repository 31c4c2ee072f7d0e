#pragma once

#include "Tavelo/catalog/CatalogReader.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"

#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/SerialQueue.h"
#include "Platform/runtime/Task.h"

#include <functional>
#include <memory>

namespace tavelo {

// The catalog search: one read-only connection to the catalog database per
// instance, run on the instance's own serial queue; callers await on the main
// queue. A new catalog ("catalogDidUpdate") closes the connection once the work
// queued before it has finished; the next request opens the new file. A missing
// or unusable catalog answers empty; a search that cannot read the file throws
// catalog::CatalogReadError.
class CatalogSearchService final : public StationSearchServiceProtocol {
public:
    static constexpr const char* kCatalogDidUpdateNotification = "catalogDidUpdate";

    struct Options {
        catalog::CatalogReader::Options reader;
        rt::NotificationCenter* center = nullptr;  // the shared centre when none
    };

    CatalogSearchService();
    explicit CatalogSearchService(Options options);
    ~CatalogSearchService() override;
    CatalogSearchService(const CatalogSearchService&) = delete;
    CatalogSearchService& operator=(const CatalogSearchService&) = delete;

    rt::Async<std::vector<Station>> search(std::string query, std::optional<std::string> countryCode,
                                           std::optional<std::string> tag, int limit, int offset) override;
    rt::Async<std::set<std::string>> availableCountryCodes() override;
    rt::Async<std::optional<Station>> station(Uuid uuid) override;
    rt::Async<std::vector<CatalogStationStream>> catalogStreams(Uuid uuid) override;
    rt::Async<std::int64_t> totalStationCount() override;
    rt::Async<std::vector<CatalogTag>> availableTags(std::optional<std::string> countryCode, int limit) override;
    rt::Async<void> ensureOpen() override;

private:
    template <class T>
    rt::Async<T> run(std::function<T(catalog::CatalogReader&)> work);

    std::shared_ptr<catalog::CatalogReader> reader_;
    std::unique_ptr<rt::SerialQueue> queue_;
    rt::ObserverToken updateObserver_;
};

}  // namespace tavelo
