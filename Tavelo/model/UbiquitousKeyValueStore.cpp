/*
 * Forwards reads and writes to a cloud store held by reference, which must outlive this object.
 */
#include "Tavelo/model/UbiquitousKeyValueStore.h"

#include "Platform/foundation/CloudKeyValueStore.h"

namespace tavelo {

UbiquitousKeyValueStore& UbiquitousKeyValueStore::standard() {
    // Built on the first call; the language makes that initialization thread-safe.
    static UbiquitousKeyValueStore instance(foundation::CloudKeyValueStore::standard());
    return instance;
}

std::optional<foundation::Data> UbiquitousKeyValueStore::data(const std::string& key) const { return store_.data(key); }

void UbiquitousKeyValueStore::set(const std::string& key, const std::optional<foundation::Value>& value) {
    if (value) {
        store_.set(key, *value);
    } else {
        // Absent means delete: the key is removed instead of being stored with an empty value.
        store_.remove(key);
    }
}

std::optional<std::string> UbiquitousKeyValueStore::string(const std::string& key) const { return store_.string(key); }

bool UbiquitousKeyValueStore::boolValue(const std::string& key) const { return store_.boolValue(key); }

std::int64_t UbiquitousKeyValueStore::integer(const std::string& key) const { return store_.longLong(key); }

}  // namespace tavelo
