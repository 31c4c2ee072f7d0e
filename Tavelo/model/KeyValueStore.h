#pragma once

#include "Platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavelo {

// Key-value storage as the view models, the metadata handler and the history
// recorder see it: the local settings (UserDefaultsKeyValueStore) or the cloud
// store (UbiquitousKeyValueStore). Reads are by kind: a value of another kind
// reads as absent, false or 0. Called on the main thread by its holders; the
// stores behind it are thread-safe.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<foundation::Data> data(const std::string& key) const = 0;
    // Stores the value under the key, of its own kind; nothing removes the key.
    virtual void set(const std::string& key, const std::optional<foundation::Value>& value) = 0;
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual bool boolValue(const std::string& key) const = 0;
    virtual std::int64_t integer(const std::string& key) const = 0;
};

}  // namespace tavelo
