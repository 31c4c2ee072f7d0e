#pragma once

#include "Tavelo/catalog/tools/CatalogWriter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::catalog {

struct CatalogImport {
    std::vector<CatalogSourceStation> stations;
    std::size_t skipped = 0;  // rows that are not usable stations
};

// Reads the community radio-station directory's JSON export (an array of
// station objects). Nothing when the text is not such an array; bad rows are
// skipped and counted.
std::optional<CatalogImport> importStationDirectory(std::string_view json, std::string* error = nullptr);

// The elements of a JSON array as text, each trimmed; nothing when the text is no
// array or nests deeper than `maxDepth`. The elements are not checked beyond
// their brackets and strings.
std::optional<std::vector<std::string_view>> splitJsonArray(std::string_view text, int maxDepth);

// `tavelo-catalog build STATIONS.json OUTDIR`: the exit status.
int runCatalogTool(const std::vector<std::string>& arguments);

}  // namespace tavelo::catalog
