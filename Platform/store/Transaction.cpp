/*
 * Keeps in active_ whether a BEGIN still needs its COMMIT or ROLLBACK, so that rollback() and the
 * destructor do nothing once the transaction has ended.
 */
#include "Platform/store/Transaction.h"

#include "Platform/store/Database.h"

namespace tavelo::store {

Transaction::Transaction(Database& database, Mode mode) : database_(database) {
    active_ = database_.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() { rollback(); }

bool Transaction::commit(std::string* error) {
    if (!active_) {
        if (error) *error = "no transaction";
        return false;
    }
    if (!database_.exec("COMMIT", error)) {
        // A COMMIT that fails, for example on a busy database, can leave the transaction open.
        rollback();
        return false;
    }
    active_ = false;
    return true;
}

void Transaction::rollback() {
    if (!active_) return;
    active_ = false;
    database_.exec("ROLLBACK");
}

}  // namespace tavelo::store
