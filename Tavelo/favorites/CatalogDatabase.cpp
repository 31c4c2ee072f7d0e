/*
 * Builds the catalog file's path in a function-local static, so concurrent first callers wait for
 * one initialisation and share it.
 */
#include "Tavelo/favorites/CatalogDatabase.h"

#include "Platform/foundation/XdgPaths.h"

namespace tavelo {

const std::filesystem::path& catalogDatabaseURL() {
    static const std::filesystem::path path = [] {
        const auto folder = foundation::appdirs::applicationSupportDirectory();
        foundation::ensureDirectory(folder);
        return folder / "catalog.db";
    }();
    return path;
}

}  // namespace tavelo
