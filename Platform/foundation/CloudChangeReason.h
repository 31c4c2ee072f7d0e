#pragma once

#include <cstdint>

namespace tavelo::foundation {

// Why the cloud key-value store reports an external change. The raw values
// are those the notification's change-reason entry carries.
enum class CloudChangeReason : std::int64_t {
    serverChange = 0,          // another device changed values
    initialSyncChange = 1,     // the first synchronisation filled the store
    quotaViolationChange = 2,  // a write was refused: the store is over its limits
    accountChange = 3,         // the store's location changed; its content was replaced
};

}  // namespace tavelo::foundation
