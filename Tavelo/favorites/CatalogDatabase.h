#pragma once

#include <filesystem>

namespace tavelo {

// "catalog.db" in the application support folder: where the updater installs
// the catalog and its readers open it. Computed once; the folder is created
// then (a failure to create it is ignored).
const std::filesystem::path& catalogDatabaseURL();

}  // namespace tavelo
