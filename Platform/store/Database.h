#pragma once

#include "Platform/store/Statement.h"
#include "Platform/store/Transaction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tavelo::store {

struct OpenOptions {
    bool readOnly = false;
    bool create = true;           // ignored when readOnly
    bool uri = false;             // "file:/x?vfs=memdb", "file:…?immutable=1"
    bool defensive = true;        // no writes that can corrupt the file through SQL
    bool trustedSchema = false;   // functions in views and triggers stay off
    bool ftsTokenizer = false;    // two-argument fts3_tokenizer()
    int busyTimeoutMs = 0;
};

// One SQLite connection. Use it from one thread at a time.
class Database {
public:
    static std::unique_ptr<Database> open(const std::string& pathOrUri, const OpenOptions& options = {},
                                          std::string* error = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements that take no values.
    bool exec(std::string_view sql, std::string* error = nullptr);
    // An invalid statement (valid() false) on failure.
    Statement prepare(std::string_view sql, std::string* error = nullptr);

    std::optional<int> userVersion();
    bool setUserVersion(int version, std::string* error = nullptr);

    std::int64_t lastInsertRowId() const;
    int changes() const;
    std::string errorMessage() const;
    int errorCode() const;
    int extendedErrorCode() const;

    using ScalarFunction = std::function<SqlValue(const std::vector<SqlValue>& arguments)>;
    // Registers a UTF-8 scalar function; deterministic ones may be used in indexes and
    // by the planner. Functions stay innocuous only where callers say so: none are
    // allowed in schema objects unless the connection trusts its schema.
    bool createFunction(const std::string& name, int argumentCount, bool deterministic, ScalarFunction function);

    const std::string& path() const { return path_; }
    sqlite3* handle() { return db_; }

private:
    Database(sqlite3* db, std::string path);
    sqlite3* db_;
    std::string path_;
    std::vector<std::unique_ptr<ScalarFunction>> functions_;
};

}  // namespace tavelo::store
