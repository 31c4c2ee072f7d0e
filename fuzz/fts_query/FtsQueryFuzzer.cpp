// Any text becomes a match expression that prepares and runs against a catalog
// full-text table, or an empty expression; quotes and operators never leak.

#include "Tavelo/catalog/CatalogText.h"

#include "Platform/store/Database.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo;
    // Built on the first run and shared by the later ones, which only select from it, so no run
    // can influence another.
    static std::unique_ptr<store::Database> db = [] {
        auto opened = store::Database::open(":memory:");
        if (!opened || !opened->exec("CREATE VIRTUAL TABLE catalog USING fts5(name UNINDEXED, search_text, "
                                     "tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2 3');"
                                     "INSERT INTO catalog VALUES ('a', 'radio łódź 80 s'), ('b', '東京fm жара');"))
            std::abort();
        return opened;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string expression = catalog::ftsQuery(text);
    if (expression.empty()) return 0;
    // FTS5 parses the match expression when the statement is stepped, not when it is prepared. The
    // valid() check below therefore covers only the fixed SQL; a malformed expression shows up as
    // a step error.
    auto statement = db->prepare("SELECT rowid FROM catalog c WHERE c.catalog MATCH ?");
    if (!statement.valid()) std::abort();
    statement.bind(1, expression);
    // Rows are stepped through and ignored, since any number of matches is fine, including none.
    // Only done ends the loop normally, and an error aborts.
    for (;;) {
        const auto step = statement.step();
        if (step == store::Statement::Step::done) break;
        if (step == store::Statement::Step::error) std::abort();
    }
    return 0;
}
