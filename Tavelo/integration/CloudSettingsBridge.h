#pragma once

#include "Platform/foundation/Value.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavelo {

namespace foundation {
class CloudKeyValueStore;
class SettingsStore;
}  // namespace foundation

// Mirrors the bridged rows of the settings table between the local settings
// and the cloud store; the cloud wins at start. Never deletes on either side.
// Main thread only (local changes from other threads are queued there).
class CloudSettingsBridge final : public std::enable_shared_from_this<CloudSettingsBridge> {
public:
    struct Environment {
        foundation::SettingsStore* settings = nullptr;
        foundation::CloudKeyValueStore* cloud = nullptr;
        rt::NotificationCenter* application = nullptr;  // "applicationWillBecomeActive"
    };

    static std::shared_ptr<CloudSettingsBridge> create(Environment environment);
    ~CloudSettingsBridge();

    void start();
    void handleCloudChange(const rt::Notification& notification);
    void pushLocalValue(const std::string& key);

    const std::set<std::string>& syncedKeys() const { return syncedKeys_; }

private:
    explicit CloudSettingsBridge(Environment environment);
    // Writes a cloud value locally unless its kind differs from the row's default.
    bool applyCloudValue(const std::string& key, const foundation::Value& value, bool suppressEcho);

    Environment env_;
    log::Logger logger_{"sync"};
    std::set<std::string> syncedKeys_;
    std::map<std::string, foundation::Value::Type> defaultKinds_;
    std::set<std::string> suppressedKeys_;
    rt::ObserverToken cloudObserver_, foregroundObserver_;
    std::vector<rt::Connection> localObservers_;
    bool started_ = false;
};

}  // namespace tavelo
