#pragma once

#include "Tavelo/model/CatalogStationStream.h"
#include "Tavelo/model/CatalogTag.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/runtime/Task.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavelo {

// The catalog search, as the catalog view model, the favorites list and the
// backup restore hold it. Operations run on the main thread and are awaited
// from main-queue tasks. search() and ensureOpen() may throw (an exception
// derived from std::exception); the others answer empty instead of failing.
class StationSearchServiceProtocol {
public:
    virtual ~StationSearchServiceProtocol() = default;

    // At most `limit` stations matching the query, country code and tag.
    virtual rt::Async<std::vector<Station>> search(std::string query, std::optional<std::string> countryCode,
                                                   std::optional<std::string> tag, int limit, int offset) = 0;
    // Upper-case two-letter codes.
    virtual rt::Async<std::set<std::string>> availableCountryCodes() = 0;
    virtual rt::Async<std::optional<Station>> station(Uuid uuid) = 0;
    virtual rt::Async<std::vector<CatalogStationStream>> catalogStreams(Uuid uuid) = 0;
    virtual rt::Async<std::int64_t> totalStationCount() = 0;
    virtual rt::Async<std::vector<CatalogTag>> availableTags(std::optional<std::string> countryCode, int limit) = 0;
    // Opens the catalog database when needed.
    virtual rt::Async<void> ensureOpen() = 0;
};

}  // namespace tavelo
