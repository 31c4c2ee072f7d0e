/*
 * Decides whether a catalog file may be used, and sets the options it is opened with. The file
 * check opens the database, probes the catalog table, compares the schema with a fixed list and
 * only then runs SQLite's quick check. Each step returns a one-line reason at the first problem,
 * and an empty optional means that nothing was found.
 */
#include "Tavelo/catalog/CatalogFile.h"

#include "Platform/store/Database.h"
#include "Platform/text/Unicode.h"

#include <set>
#include <vector>

namespace tavelo::catalog {

store::OpenOptions catalogOpenOptions() {
    // The file comes from outside: read-only, defensive, no functions from its schema.
    store::OpenOptions options;
    options.readOnly = true;
    options.defensive = true;
    options.trustedSchema = false;
    options.ftsTokenizer = false;
    return options;
}

namespace {

// The tables a catalog may hold besides SQLite's own: the station table (full-text,
// with its shadow tables) and the optional side tables.
const std::set<std::string> kCatalogTables{
    "catalog", "catalog_data", "catalog_idx", "catalog_content", "catalog_docsize", "catalog_config",
    "catalog_station_groups", "catalog_station_tags", "catalog_tags", "catalog_station_quality",
    "catalog_station_streams",
};

}  // namespace

// Works in two passes: the first judges every schema object and collects the table names, the
// second looks up the columns of each collected table.
std::optional<std::string> catalogSchemaProblem(store::Database& db) {
    auto objects = db.prepare("SELECT type, name, COALESCE(sql, '') FROM sqlite_master");
    if (!objects.valid()) return "the schema cannot be read: " + db.errorMessage();
    std::vector<std::string> tables;
    while (objects.next()) {
        const std::string type = objects.text(0);
        const std::string name = objects.text(1);
        const std::string sql = text::lowercased(objects.text(2));
        // Indexes hold no rows of their own and may have no SQL text, so they are passed over
        // before the table rules; views and triggers fall to the next line.
        if (type == "index") continue;
        if (type != "table") return "unexpected " + type + " " + name;
        if (!kCatalogTables.contains(name) && !name.starts_with("sqlite_")) return "unexpected table " + name;
        const bool isVirtual = sql.starts_with("create virtual table");
        // Checks both directions at once: `catalog` must be virtual, and every other table,
        // including SQLite's own, must not be. The SQL was lowercased above, so the spelling of
        // the keywords does not matter.
        if (isVirtual != (name == "catalog")) return "unexpected table kind of " + name;
        if (isVirtual && sql.find("using fts5") == std::string::npos) return "the catalog table is no fts5 table";
        tables.push_back(name);
    }
    for (const auto& table : tables) {
        // Generated columns are marked hidden 2 (virtual) or 3 (stored).
        auto columns = db.prepare("SELECT hidden FROM pragma_table_xinfo(?)");
        if (!columns.valid()) return "the columns of " + table + " cannot be read: " + db.errorMessage();
        columns.bind(1, table);
        // The limit is 2 because fts5 gives its table hidden columns marked 1, which must pass.
        while (columns.next())
            if (columns.int64(0) >= 2) return "generated column in " + table;
    }
    return std::nullopt;
}

std::optional<std::string> catalogFileProblem(const std::filesystem::path& path) {
    std::string error;
    auto db = store::Database::open(path.string(), catalogOpenOptions(), &error);
    if (!db) return "cannot open: " + error;
    // An empty catalog table passes: the query only has to run, not to return a row.
    if (!db->exec("SELECT 1 FROM catalog LIMIT 1", &error)) return "not a catalog: " + error;
    if (auto problem = catalogSchemaProblem(*db)) return "not a catalog: " + *problem;
    auto check = db->prepare("PRAGMA quick_check");
    // A sound database answers with the single row "ok"; otherwise the first row describes the
    // damage, and without a row the connection's error text stands in for it.
    const std::string result = check.valid() && check.next() ? check.text(0) : db->errorMessage();
    if (result != "ok") return "the file is damaged: " + result;
    return std::nullopt;
}

}  // namespace tavelo::catalog
