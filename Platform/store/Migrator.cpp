/*
 * Brings a database's schema up to a target version by running one step per version. The write
 * lock is taken before the stored version is read, so two processes cannot both start from the
 * same number. An early return needs no cleanup, because the Transaction's destructor rolls back.
 */
#include "Platform/store/Migrator.h"

#include "Platform/store/Database.h"

namespace tavelo::store {

bool migrate(Database& database, int targetVersion, const std::vector<Migration>& steps, std::string* error) {
    Transaction transaction(database, Transaction::Mode::immediate);
    if (!transaction.active()) {
        if (error) *error = "could not begin the migration: " + database.errorMessage();
        return false;
    }
    const std::optional<int> stored = database.userVersion();
    if (!stored) {
        if (error) *error = "could not read the schema version: " + database.errorMessage();
        return false;
    }
    if (*stored > targetVersion) {
        if (error) *error = "schema version " + std::to_string(*stored) + " is newer than " + std::to_string(targetVersion);
        return false;
    }
    // With 2 stored and target 4, the steps from 2 and from 3 run, in that order.
    for (int version = *stored; version < targetVersion; ++version) {
        const Migration* found = nullptr;
        for (const auto& step : steps) {
            // With two steps for the same fromVersion, the later one in the list wins.
            if (step.fromVersion == version) found = &step;
        }
        if (!found) {
            if (error) *error = "no migration from version " + std::to_string(version);
            return false;
        }
        std::string stepError;
        if (!found->apply(database, &stepError)) {
            if (error) *error = "migration from version " + std::to_string(version) + " failed: " + stepError;
            return false;
        }
    }
    // When nothing was due, the version is left unwritten.
    if (*stored != targetVersion && !database.setUserVersion(targetVersion, error)) return false;
    return transaction.commit(error);
}

}  // namespace tavelo::store
