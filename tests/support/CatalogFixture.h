#pragma once

// Generated station catalogs for tests and benchmarks, the same for the same seed.
//
//   CatalogFixture::Options o;  o.stations = 2000;  o.seed = 7;
//   auto stations = CatalogFixture::generate(o);
//   CatalogFixture::write(path, stations, o.tables);
//
// Names mix Latin (with ł ß æ ø þ ð đ œ, some decomposed), Cyrillic, Greek,
// Arabic, Hebrew, Devanagari, Thai, CJK and Hangul, about 35% with the local
// word for "radio"; countries are skewed over ~180 codes. With `hostile` the list
// also holds non-UUID identifiers, bad country codes and hostile tags; with
// `duplicateGroups` some stations are hidden duplicates of others.

#include "Tavelo/catalog/CatalogReader.h"
#include "Tavelo/catalog/tools/CatalogWriter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::test {

class CatalogFixture {
public:
    struct Options {
        std::size_t stations = 400;
        std::uint32_t seed = 1;
        bool hostile = false;
        bool duplicateGroups = true;
        bool streams = true;  // stream rows and quality rows for most stations
    };

    static std::vector<catalog::CatalogSourceStation> generate(const Options& options);

    // A plain station with a lower-case UUID derived from `index`.
    static catalog::CatalogSourceStation station(int index, std::string name, std::string country = "DE",
                                                 std::vector<std::string> tags = {});
    static std::string uuidText(int index);

    // Writes the database; fails the test when it cannot.
    static void write(const std::filesystem::path& path, const std::vector<catalog::CatalogSourceStation>& stations,
                      const catalog::CatalogWriteOptions& tables = {});
    // A reader of the file, with the installed timestamp `timestamp` gives.
    static std::unique_ptr<catalog::CatalogReader> openReader(
        const std::filesystem::path& path,
        std::function<std::optional<std::string>()> timestamp = [] { return std::optional<std::string>("t"); });
    // Overwrites one leaf page (the middle one) of `table` with garbage, as a
    // damaged disk or a torn copy leaves it; the schema and the other pages stay
    // readable. False when the file has no such page.
    static bool damageLeafPage(const std::filesystem::path& path, const std::string& table);
    static std::string bytesOf(const std::vector<catalog::CatalogSourceStation>& stations,
                               const catalog::CatalogWriteOptions& tables = {});
};

}  // namespace tavelo::test
