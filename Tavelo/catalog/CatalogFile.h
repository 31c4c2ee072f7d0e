#pragma once

#include "Platform/store/Database.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tavelo::catalog {

// How a catalog file from outside is opened.
store::OpenOptions catalogOpenOptions();

// Why the schema is not one the catalog writes; nothing when it is. A file from
// outside must not bring code: no views or triggers, no generated columns, no
// virtual table but the full-text station table, no tables of other names.
std::optional<std::string> catalogSchemaProblem(store::Database& db);

// Why the file is no catalog the reader would open and use; nothing when it is.
// It must open the reader's way, answer the catalog table, hold only the
// catalog's own schema and pass SQLite's quick check. Run on a downloaded file
// before it replaces the installed one.
std::optional<std::string> catalogFileProblem(const std::filesystem::path& path);

}  // namespace tavelo::catalog
