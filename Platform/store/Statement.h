#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace tavelo::store {

using Blob = std::vector<std::uint8_t>;
// NULL, INTEGER, REAL, TEXT, BLOB.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// One prepared statement; values only ever reach SQL through the bind calls.
// Move-only; finalized in its destructor.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return statement_ != nullptr; }

    // 1-based indexes, as in SQLite.
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value);
    Statement& bind(int index, bool value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const Blob& blob);
    Statement& bind(int index, const SqlValue& value);

    enum class Step { row, done, error };
    Step step();
    // True while a row is there.
    bool next() { return step() == Step::row; }
    // Steps until done; false on an error.
    bool run(std::string* error = nullptr);
    // Back to the start with every binding cleared.
    void reset();

    int columnCount() const;
    int columnType(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    int int32(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    Blob blob(int column) const;
    // The same without a copy; valid until the next step or reset.
    std::span<const std::uint8_t> blobView(int column) const;
    SqlValue value(int column) const;
    std::string columnName(int column) const;

    std::string errorMessage() const;
    sqlite3_stmt* handle() { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
    bool failed_ = false;
};

}  // namespace tavelo::store
