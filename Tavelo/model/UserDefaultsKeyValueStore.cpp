/*
 * Forwards reads and writes to a settings store held by reference, which must outlive this object.
 */
#include "Tavelo/model/UserDefaultsKeyValueStore.h"

#include "Platform/foundation/SettingsStore.h"

namespace tavelo {

UserDefaultsKeyValueStore& UserDefaultsKeyValueStore::standard() {
    // Built on the first call and shared by later callers.
    static UserDefaultsKeyValueStore instance(foundation::SettingsStore::standard());
    return instance;
}

std::optional<foundation::Data> UserDefaultsKeyValueStore::data(const std::string& key) const {
    return store_.data(key);
}

void UserDefaultsKeyValueStore::set(const std::string& key, const std::optional<foundation::Value>& value) {
    if (value) {
        store_.set(key, *value);
    } else {
        // Removing the key, unlike storing an empty value, lets a registered default show through
        // again on the next read.
        store_.remove(key);
    }
}

std::optional<std::string> UserDefaultsKeyValueStore::string(const std::string& key) const { return store_.string(key); }

bool UserDefaultsKeyValueStore::boolValue(const std::string& key) const { return store_.boolValue(key); }

std::int64_t UserDefaultsKeyValueStore::integer(const std::string& key) const { return store_.integer(key); }

}  // namespace tavelo
