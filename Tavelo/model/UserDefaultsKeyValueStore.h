#pragma once

#include "Tavelo/model/KeyValueStore.h"

namespace tavelo {

namespace foundation {
class SettingsStore;
}

// KeyValueStore over the settings store. Reads fall back to the registered
// defaults, then to absent, false or 0.
class UserDefaultsKeyValueStore final : public KeyValueStore {
public:
    explicit UserDefaultsKeyValueStore(foundation::SettingsStore& store) : store_(store) {}

    // Over SettingsStore::standard(): the store every holder is given.
    static UserDefaultsKeyValueStore& standard();

    std::optional<foundation::Data> data(const std::string& key) const override;
    void set(const std::string& key, const std::optional<foundation::Value>& value) override;
    std::optional<std::string> string(const std::string& key) const override;
    bool boolValue(const std::string& key) const override;
    std::int64_t integer(const std::string& key) const override;

    foundation::SettingsStore& store() const { return store_; }

private:
    foundation::SettingsStore& store_;
};

}  // namespace tavelo
