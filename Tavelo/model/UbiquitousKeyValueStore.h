#pragma once

#include "Tavelo/model/KeyValueStore.h"

namespace tavelo {

namespace foundation {
class CloudKeyValueStore;
}

// KeyValueStore over the cloud key-value store. set() stores each value with
// its own kind (text, bytes, boolean, integer, double, array, dictionary); an
// integer 1 stays an integer and never becomes a boolean. Nothing here calls
// synchronize(); callers decide when to.
class UbiquitousKeyValueStore final : public KeyValueStore {
public:
    explicit UbiquitousKeyValueStore(foundation::CloudKeyValueStore& store) : store_(store) {}

    // Over CloudKeyValueStore::standard().
    static UbiquitousKeyValueStore& standard();

    std::optional<foundation::Data> data(const std::string& key) const override;
    void set(const std::string& key, const std::optional<foundation::Value>& value) override;
    std::optional<std::string> string(const std::string& key) const override;
    // True or false only for a stored boolean; false otherwise.
    bool boolValue(const std::string& key) const override;
    std::int64_t integer(const std::string& key) const override;

    foundation::CloudKeyValueStore& store() const { return store_; }

private:
    foundation::CloudKeyValueStore& store_;
};

}  // namespace tavelo
