#include "Tavelo/favorites/CatalogDatabase.h"

#include "Platform/foundation/XdgPaths.h"

#include <filesystem>

namespace tavelo {

bool catalogDatabaseFileExists() {
    std::error_code ec;
    return std::filesystem::is_regular_file(foundation::appdirs::applicationSupportDirectory() / "catalog.db", ec);
}

}  // namespace tavelo
