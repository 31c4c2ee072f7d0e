/*
 * Wraps one SQLite prepared statement through its cycle: bind values, step, read columns, reset.
 * Binds chain and never report failure themselves; they set failed_, which blocks step() until
 * reset() clears it. The column readers mean something only while the last step returned a row.
 * Reading converts to the type asked for, and value() instead follows the type SQLite reports.
 */
#include "Platform/store/Statement.h"

#include <sqlite3.h>

#include <utility>

namespace tavelo::store {

Statement::~Statement() {
    if (statement_) sqlite3_finalize(statement_);
}

// The source is left without a statement, so its destructor cannot finalize the one moved here.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), failed_(other.failed_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this check, assigning a statement to itself would finalize it and then keep the dead
    // pointer.
    if (this != &other) {
        if (statement_) sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        failed_ = other.failed_;
    }
    return *this;
}

// A failed bind (index out of range, no memory) fails the next step, so callers
// check once at the end instead of after every bind.
#define TAVELO_STORE_BIND(call)                  \
    do {                                         \
        if (!statement_) return *this;           \
        if ((call) != SQLITE_OK) failed_ = true; \
        return *this;                            \
    } while (0)

Statement& Statement::bind(int index, std::nullptr_t) { TAVELO_STORE_BIND(sqlite3_bind_null(statement_, index)); }
Statement& Statement::bind(int index, std::int64_t value) {
    TAVELO_STORE_BIND(sqlite3_bind_int64(statement_, index, value));
}
Statement& Statement::bind(int index, int value) { TAVELO_STORE_BIND(sqlite3_bind_int64(statement_, index, value)); }
Statement& Statement::bind(int index, bool value) { TAVELO_STORE_BIND(sqlite3_bind_int(statement_, index, value ? 1 : 0)); }
Statement& Statement::bind(int index, double value) { TAVELO_STORE_BIND(sqlite3_bind_double(statement_, index, value)); }
// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the text may be a
// temporary.
Statement& Statement::bind(int index, std::string_view text) {
    TAVELO_STORE_BIND(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
// Without this overload a string literal would bind as a bool, since pointer to bool is a built-in
// conversion and ranks above the one to string_view.
Statement& Statement::bind(int index, const char* text) {
    if (!text) return bind(index, nullptr);
    return bind(index, std::string_view(text));
}
Statement& Statement::bind(int index, const Blob& blob) {
    // An empty blob stays a zero-length BLOB, not NULL.
    static const std::uint8_t empty = 0;
    // An empty vector may have a null data(), which SQLite would bind as NULL; the address of a
    // static byte with length 0 avoids that.
    TAVELO_STORE_BIND(sqlite3_bind_blob64(statement_, index, blob.empty() ? &empty : blob.data(), blob.size(),
                                          SQLITE_TRANSIENT));
}
// The alternative held picks the overload, so what value() read from one row binds again with the
// same storage class.
Statement& Statement::bind(int index, const SqlValue& value) {
    return std::visit(
        [&](const auto& v) -> Statement& {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return bind(index, nullptr);
            else if constexpr (std::is_same_v<T, std::string>) return bind(index, std::string_view(v));
            else return bind(index, v);
        },
        value);
}

#undef TAVELO_STORE_BIND

Statement::Step Statement::step() {
    // A failed bind stops here, before SQLite could run the statement with NULL in that
    // parameter's place.
    if (!statement_ || failed_) return Step::error;
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return Step::row;
    if (rc == SQLITE_DONE) return Step::done;
    return Step::error;
}

// Rows on the way are dropped, so it also suits statements that return some, such as INSERT with
// RETURNING. The statement is not reset afterwards.
bool Statement::run(std::string* error) {
    for (;;) {
        const Step result = step();
        if (result == Step::done) return true;
        if (result == Step::error) {
            if (error) *error = errorMessage();
            return false;
        }
    }
}

void Statement::reset() {
    if (!statement_) return;
    // The result is ignored because sqlite3_reset repeats the error of the last step. It keeps the
    // bindings, hence the separate clear.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    failed_ = false;
}

int Statement::columnCount() const { return statement_ ? sqlite3_column_count(statement_) : 0; }
int Statement::columnType(int column) const { return sqlite3_column_type(statement_, column); }
bool Statement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(statement_, column); }
int Statement::int32(int column) const { return sqlite3_column_int(statement_, column); }
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::text(int column) const {
    // The order matters: sqlite3_column_text may convert the value to UTF-8, and
    // sqlite3_column_bytes then gives the converted length. Using that length keeps text with
    // embedded zero bytes whole.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // NULL reads as an empty string; isNull() tells the two apart.
    if (!data) return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

Blob Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    // SQLite returns a null pointer for a zero-length BLOB as well as for NULL, so both give an
    // empty result.
    if (!data) return {};
    return Blob(data, data + sqlite3_column_bytes(statement_, column));
}

std::span<const std::uint8_t> Statement::blobView(int column) const {
    // The bytes belong to SQLite. Reading the same column with text() may convert it and move them
    // too.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    if (!data) return {};
    return {data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

SqlValue Statement::value(int column) const {
    // The type is asked for before any reader runs, because a conversion can leave it undefined.
    switch (columnType(column)) {
        case SQLITE_INTEGER: return int64(column);
        case SQLITE_FLOAT: return real(column);
        case SQLITE_TEXT: return text(column);
        case SQLITE_BLOB: return blob(column);
        default: return std::monostate{};
    }
}

std::string Statement::columnName(int column) const {
    // SQLite gives a null name for a column out of range, which becomes an empty string.
    const char* name = statement_ ? sqlite3_column_name(statement_, column) : nullptr;
    return name ? name : "";
}

std::string Statement::errorMessage() const {
    if (!statement_) return "no statement";
    if (failed_) return "a value could not be bound";
    // This is the connection's latest error, so read it before another call on the same connection
    // replaces it.
    return sqlite3_errmsg(sqlite3_db_handle(statement_));
}

}  // namespace tavelo::store
