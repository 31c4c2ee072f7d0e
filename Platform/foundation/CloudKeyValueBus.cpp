/*
 * Keeps one shared dictionary and a list of listeners that are told about changes to it. write and
 * serverSet change the dictionary under mutex_, release it and go through notify, which copies the
 * listeners under the lock and calls them without it. A listener may therefore call back into the
 * bus, and one detached meanwhile may still be called from the copy.
 */
#include "Platform/foundation/CloudKeyValueBus.h"

#include <algorithm>

namespace tavelo::foundation {

std::uint64_t CloudKeyValueBus::attach(Listener listener) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextDevice_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void CloudKeyValueBus::detach(std::uint64_t device) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [device](const auto& entry) { return entry.first == device; });
}

std::optional<Value> CloudKeyValueBus::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return std::nullopt;
}

Dictionary CloudKeyValueBus::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// Listeners are told even when the value is unchanged or the key was absent; comparing is left to
// them.
void CloudKeyValueBus::write(std::uint64_t fromDevice, const std::string& key, const std::optional<Value>& value) {
    {
        std::lock_guard lock(mutex_);
        if (value) {
            values_[key] = *value;
        } else {
            values_.erase(key);
        }
    }
    notify(fromDevice, {key}, CloudChangeReason::serverChange, false);
}

void CloudKeyValueBus::serverSet(const std::string& key, const std::optional<Value>& value, CloudChangeReason reason) {
    {
        std::lock_guard lock(mutex_);
        if (value) {
            values_[key] = *value;
        } else {
            values_.erase(key);
        }
    }
    // Ids start at 1, so 0 excludes no device.
    notify(0, {key}, reason, false);
}

void CloudKeyValueBus::announce(CloudChangeReason reason, std::vector<std::string> keys) {
    notify(0, keys, reason, true);
}

// Listeners run on the calling thread, in the order they were attached.
void CloudKeyValueBus::notify(std::uint64_t except, const std::vector<std::string>& keys, CloudChangeReason reason,
                              bool announce) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_)
            if (id != except) targets.push_back(listener);
    }
    for (const auto& listener : targets) listener(keys, reason, announce);
}

}  // namespace tavelo::foundation
