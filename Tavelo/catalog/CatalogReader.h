#pragma once

#include "Tavelo/model/CatalogStationStream.h"
#include "Tavelo/model/CatalogTag.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelo::store {
class Database;
class Statement;
}

namespace tavelo::catalog {

// A search that could not read the catalog (a damaged page, an I/O error): the
// tab says the search is unavailable rather than that nothing matched. what()
// is the sentence shown; the detail is logged.
class CatalogReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one reader of the downloaded catalog database: opens it read-only and
// defensively on first need, answers the catalog's questions, and answers empty
// whenever the file is missing or unusable. Not thread-safe: the search service
// drives one reader from its own serial queue.
class CatalogReader {
public:
    struct Options {
        std::filesystem::path databasePath;  // catalogDatabaseURL() when empty
        // The "catalogTimestamp" of the installed catalog; the standard settings when none.
        std::function<std::optional<std::string>()> installedTimestamp;
    };

    explicit CatalogReader(Options options = {});
    ~CatalogReader();
    CatalogReader(const CatalogReader&) = delete;
    CatalogReader& operator=(const CatalogReader&) = delete;

    // Throws CatalogReadError when the file cannot be read.
    std::vector<Station> search(const std::string& query, const std::optional<std::string>& countryCode,
                                const std::optional<std::string>& tag, int limit, int offset);
    std::set<std::string> availableCountryCodes();
    std::optional<Station> station(const Uuid& uuid);
    std::vector<CatalogStationStream> catalogStreams(const Uuid& uuid);
    std::int64_t totalStationCount();
    std::vector<CatalogTag> availableTags(const std::optional<std::string>& countryCode, int limit);
    void ensureOpen();
    // Drops the connection, its caches and its table flags.
    void close();

    bool isOpen() const { return db_ != nullptr; }
    // The open file stores its rows in result order: searches page without sorting.
    bool pagesInRowOrder() const { return rowsInResultOrder_; }
    const std::filesystem::path& databasePath() const { return options_.databasePath; }

private:
    enum class OpenOutcome { opened, invalid, unavailable };
    OpenOutcome open(const std::optional<std::string>& timestamp, std::string* why);
    bool tableExists(const std::string& name);
    bool hasColumns(const std::set<std::string>& required, const std::string& table);
    bool checkRowsInResultOrder();
    bool buildCountryRows();
    std::string visibilityClause(const std::string& alias) const;
    std::string selectColumns(const std::string& alias) const;
    std::optional<Station> stationFromRow(store::Statement& row, const std::optional<Uuid>& requested);
    std::vector<CatalogStationStream> loadCatalogStationStreams(const std::string& key);
    std::optional<CatalogStationStream> loadLegacyCatalogStream(const std::string& key);
    std::vector<CatalogTag> catalogTagList(const std::optional<std::string>& countryCode, int limit);
    std::vector<CatalogTag> rankedStationTags(const std::optional<std::string>& countryCode, std::int64_t minimumCount);
    std::optional<std::vector<CatalogTag>> countedTags(const std::optional<std::string>& countryCode);

    Options options_;
    std::unique_ptr<store::Database> db_;
    std::optional<std::string> openedFromTimestamp_;
    std::optional<std::set<std::string>> cachedCountryCodes_;
    std::optional<std::int64_t> cachedTotalStationCount_;
    std::map<std::string, std::vector<CatalogTag>> cachedAvailableTagsByCountry_;
    bool hasStationGroups_ = false;
    bool hasStationTags_ = false;
    bool hasCatalogTags_ = false;
    bool hasStationQuality_ = false;
    bool hasStationStreams_ = false;
    // The rows are stored in result order, so a search can stop after its page.
    bool rowsInResultOrder_ = false;
    // temp.catalog_country_rows (country code, row number) is built for this connection.
    bool hasCountryRows_ = false;
    std::unique_ptr<store::Statement> streamStatement_;
};

// A ranked or counted tag needs this many stations (with a country, without).
inline constexpr std::int64_t kTagMinimumCountForCountry = 5;
inline constexpr std::int64_t kTagMinimumCountForCatalog = 10;
// A counted word that is the language of more stations than this is not a tag
// unless a curated station carries it.
inline constexpr std::int64_t kCatalogLanguageWordLimit = 24;

}  // namespace tavelo::catalog
