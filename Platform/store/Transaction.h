#pragma once

#include <string>

namespace tavelo::store {

class Database;

// BEGIN on construction; rolled back on destruction unless committed.
class Transaction {
public:
    enum class Mode { deferred, immediate };
    explicit Transaction(Database& database, Mode mode = Mode::immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // BEGIN succeeded and neither commit nor rollback happened yet.
    bool active() const { return active_; }
    bool commit(std::string* error = nullptr);
    void rollback();

private:
    Database& database_;
    bool active_ = false;
};

}  // namespace tavelo::store
