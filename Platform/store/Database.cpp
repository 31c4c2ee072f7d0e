/*
 * Wraps a SQLite connection, from opening and configuring it to running SQL and exposing C++
 * callables as SQL functions. open() applies the connection settings before it builds the
 * Database, and the destructor closes the handle. Failures come back as a null, empty or false
 * result, with the text going to the error string where the caller supplied one. Callables live in
 * functions_, while SQLite holds raw pointers to them that callFunction() casts back.
 */
#include "Platform/store/Database.h"

#include <sqlite3.h>

#include <string>

namespace tavelo::store {

namespace {

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

SqlValue argumentValue(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_value_int64(value));
        case SQLITE_FLOAT: return sqlite3_value_double(value);
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            // The byte count is read after the text call, so it measures the UTF-8 form, and
            // passing it explicitly keeps embedded zero bytes.
            return std::string(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(value)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
            // SQLite returns a null pointer for a zero-length blob; it becomes an empty Blob,
            // distinct from the monostate used for SQL NULL.
            return data ? Blob(data, data + sqlite3_value_bytes(value)) : Blob{};
        }
        default: return std::monostate{};
    }
}

// Runs a registered callable for one SQL call: the arguments are copied into SqlValues, and the
// result's type picks the matching SQLite setter.
void callFunction(sqlite3_context* context, int count, sqlite3_value** values) {
    auto* function = static_cast<Database::ScalarFunction*>(sqlite3_user_data(context));
    std::vector<SqlValue> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(argumentValue(values[i]));
    const SqlValue result = (*function)(arguments);
    std::visit(
        [context](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The branches are chosen at compile time for each alternative. Text and blobs use
            // SQLITE_TRANSIENT so that SQLite copies the bytes before result is destroyed on
            // return.
            if constexpr (std::is_same_v<T, std::monostate>) sqlite3_result_null(context);
            else if constexpr (std::is_same_v<T, std::int64_t>) sqlite3_result_int64(context, v);
            else if constexpr (std::is_same_v<T, double>) sqlite3_result_double(context, v);
            else if constexpr (std::is_same_v<T, std::string>)
                sqlite3_result_text64(context, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else sqlite3_result_blob64(context, v.data(), v.size(), SQLITE_TRANSIENT);
        },
        result);
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::string& pathOrUri, const OpenOptions& options, std::string* error) {
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // SQLite does not accept create together with read-only, so readOnly wins: with both options
    // set, only the read-only flag is passed.
    if (!options.readOnly && options.create) flags |= SQLITE_OPEN_CREATE;
    if (options.uri) flags |= SQLITE_OPEN_URI;
    // Each connection is used from one thread at a time; no symlinked database files.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(pathOrUri.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle carrying the message; it is null when SQLite
        // could not allocate one. The text must be copied before the close, which frees it, and
        // closing null does nothing.
        setError(error, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, options.defensive ? 1 : 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, options.trustedSchema ? 1 : 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, options.ftsTokenizer ? 1 : 0, nullptr);
    // Loading extensions from SQL is never wanted.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // With zero or less no wait is configured here.
    if (options.busyTimeoutMs > 0) sqlite3_busy_timeout(db, options.busyTimeoutMs);
    return std::unique_ptr<Database>(new Database(db, pathOrUri));
}

Database::Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

// Closing this way lets SQLite put off the real close until outstanding statements are finalized,
// rather than refusing.
Database::~Database() { sqlite3_close_v2(db_); }

// Runs the statements in sql in order and stops at the first error; outside a transaction, the
// earlier ones keep their effect.
bool Database::exec(std::string_view sql, std::string* error) {
    // A string_view need not end in a zero byte, which sqlite3_exec relies on.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    setError(error, message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
}

Statement Database::prepare(std::string_view sql, std::string* error) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so no terminator is needed. Just the first statement is compiled, and
    // blank or comment-only text succeeds with a null statement.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &statement, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, sqlite3_errmsg(db_));
        sqlite3_finalize(statement);
        return Statement();
    }
    return Statement(statement);
}

std::optional<int> Database::userVersion() {
    Statement statement = prepare("PRAGMA user_version");
    // Keeps a failed read apart from version 0, the value of a database that was never given one.
    if (!statement.next()) return std::nullopt;
    return statement.int32(0);
}

bool Database::setUserVersion(int version, std::string* error) {
    // PRAGMA takes no bound values; the version is our own integer.
    return exec("PRAGMA user_version = " + std::to_string(version), error);
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
// Copied because a later SQLite call may overwrite the message buffer.
std::string Database::errorMessage() const { return sqlite3_errmsg(db_); }
// open() enables extended codes, so this also returns them: a unique violation gives 2067, not 19.
int Database::errorCode() const { return sqlite3_errcode(db_); }
int Database::extendedErrorCode() const { return sqlite3_extended_errcode(db_); }

bool Database::createFunction(const std::string& name, int argumentCount, bool deterministic,
                              ScalarFunction function) {
    auto holder = std::make_unique<ScalarFunction>(std::move(function));
    int flags = SQLITE_UTF8;
    // Our functions are pure: deterministic ones may also appear in indexes and views.
    if (deterministic) flags |= SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // SQLite keeps the raw address and gets no destructor callback, so the callable must stay put
    // and be freed here. On failure, holder frees it.
    const int rc = sqlite3_create_function_v2(db_, name.c_str(), argumentCount, flags, holder.get(), callFunction,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return false;
    // Growth of the vector moves the pointers, not the callables, so the registered addresses stay
    // valid.
    functions_.push_back(std::move(holder));
    return true;
}

}  // namespace tavelo::store
