#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavelo::store {

class Database;

// One step from fromVersion to fromVersion + 1.
struct Migration {
    int fromVersion;
    std::function<bool(Database&, std::string* error)> apply;
};

// Runs every step from the stored user_version up to targetVersion inside one
// BEGIN IMMEDIATE transaction and stores targetVersion; a failed step rolls all
// of it back. A stored version above targetVersion, or a missing step, fails.
bool migrate(Database& database, int targetVersion, const std::vector<Migration>& steps, std::string* error = nullptr);

}  // namespace tavelo::store
