#pragma once

#include "Platform/foundation/CloudChangeReason.h"
#include "Platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::foundation {

// An in-memory stand-in for the cloud that several CloudKeyValueStore
// instances ("devices") share: a write on one device reaches every other device
// as an external change, delivered through the main queue. Tests also act as
// the server with serverSet() and announce().
class CloudKeyValueBus {
public:
    // Told which keys changed on the bus; the store re-reads them. With
    // announce, the store reports exactly these keys with this reason even when
    // its values did not change.
    using Listener = std::function<void(const std::vector<std::string>& keys, CloudChangeReason reason, bool announce)>;

    CloudKeyValueBus() = default;
    CloudKeyValueBus(const CloudKeyValueBus&) = delete;
    CloudKeyValueBus& operator=(const CloudKeyValueBus&) = delete;

    // --- Used by the stores ---
    std::uint64_t attach(Listener listener);
    void detach(std::uint64_t device);
    std::optional<Value> value(const std::string& key) const;
    Dictionary values() const;
    // Stores (or with nothing removes) the value and tells every other device.
    void write(std::uint64_t fromDevice, const std::string& key, const std::optional<Value>& value);

    // --- The server side, for tests ---
    // A change that comes from the server: every device is told with reason.
    void serverSet(const std::string& key, const std::optional<Value>& value,
                   CloudChangeReason reason = CloudChangeReason::serverChange);
    // Every device reports a change with this reason and these keys.
    void announce(CloudChangeReason reason, std::vector<std::string> keys);

private:
    void notify(std::uint64_t except, const std::vector<std::string>& keys, CloudChangeReason reason, bool announce);

    mutable std::mutex mutex_;
    Dictionary values_;
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::uint64_t nextDevice_ = 1;
};

}  // namespace tavelo::foundation
