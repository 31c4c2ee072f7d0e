/*
 * Keeps the bridged settings alike in the local store and the cloud store. At start the cloud
 * values are pulled in, then local changes are observed, and then the keys the cloud did not
 * supply are pushed up. After that, local changes flow through pushLocalValue and cloud changes
 * through handleCloudChange, both posted to the main queue. The two directions share
 * suppressedKeys_, which keeps a value that came from the cloud from being sent straight back.
 */
#include "Tavelo/integration/CloudSettingsBridge.h"

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"

namespace tavelo {

namespace {

const char* kindName(foundation::Value::Type type) {
    using T = foundation::Value::Type;
    switch (type) {
    case T::boolean: return "boolean";
    case T::integer: return "integer";
    case T::real: return "double";
    case T::string: return "string";
    case T::data: return "data";
    case T::array: return "array";
    case T::dictionary: return "dictionary";
    }
    return "unknown";
}

}  // namespace

std::shared_ptr<CloudSettingsBridge> CloudSettingsBridge::create(Environment environment) {
    return std::shared_ptr<CloudSettingsBridge>(new CloudSettingsBridge(std::move(environment)));
}

CloudSettingsBridge::CloudSettingsBridge(Environment environment) : env_(std::move(environment)) {
    syncedKeys_ = SettingsKeyContract::iCloudBridgedKeys();
    for (const auto& row : SettingsKeyContract::all()) {
        // Only rows with a default get an expected kind; a bridged key without one accepts a cloud
        // value of any type.
        if (syncedKeys_.contains(row.key) && row.defaultValue) defaultKinds_[row.key] = row.defaultValue->boxed().type();
    }
}

CloudSettingsBridge::~CloudSettingsBridge() = default;

bool CloudSettingsBridge::applyCloudValue(const std::string& key, const foundation::Value& value, bool suppressEcho) {
    if (auto it = defaultKinds_.find(key); it != defaultKinds_.end()) {
        // A whole number may stand in for a real: with a default of 0.5, an integer 1 is accepted,
        // while the string "1" is refused. The reverse does not hold, so 1.5 is refused where the
        // default is an integer.
        const bool numberForReal = it->second == foundation::Value::Type::real && value.isInteger();
        if (value.type() != it->second && !numberForReal) {
            logger_.error("Ignored cloud value of " + key + ": " + kindName(value.type()) + " where " +
                          kindName(it->second) + " is expected");
            return false;
        }
    }
    // Marked before the write, so the mark is in place by the time the change report reaches
    // pushLocalValue.
    if (suppressEcho) suppressedKeys_.insert(key);
    env_.settings->set(key, value);
    return true;
}

void CloudSettingsBridge::start() {
    // A second run would connect every observer twice.
    if (started_) return;
    started_ = true;
    env_.cloud->synchronize();
    std::set<std::string> pulled;
    for (const auto& key : syncedKeys_) {
        if (auto value = env_.cloud->object(key)) {
            // No echo mark is needed because the local observers are not connected yet; a mark
            // left here would swallow the user's first real change. A refused value is not counted
            // as pulled, so the local value, if there is one, replaces it in the cloud below.
            if (applyCloudValue(key, *value, false)) pulled.insert(key);
        }
    }
    auto weak = weak_from_this();
    // Connected before the first push, so a change made on another thread meanwhile still gets its
    // own push.
    for (const auto& key : syncedKeys_) {
        // The settings store reports on the changing thread; the push runs on the main queue.
        localObservers_.push_back(env_.settings->changed(key).connect(
            [weak, key](const std::string&, const std::optional<foundation::Value>&) {
                // Only the key travels to the main queue. pushLocalValue reads the value when it
                // runs, so several queued pushes all send the latest one.
                rt::post([weak, key] {
                    if (auto self = weak.lock()) self->pushLocalValue(key);
                });
            }));
    }
    for (const auto& key : syncedKeys_) {
        if (pulled.contains(key)) continue;
        if (auto value = env_.settings->object(key)) env_.cloud->set(key, *value);
    }
    cloudObserver_ = env_.cloud->observeExternalChanges([weak](const rt::Notification& n) {
        rt::post([weak, n] {
            if (auto self = weak.lock()) self->handleCloudChange(n);
        });
    });
    if (env_.application) {
        foregroundObserver_ = env_.application->addObserver(
            notification::applicationWillBecomeActive, [weak, cloud = env_.cloud](const rt::Notification&) {
                rt::post([weak, cloud] {
                    // The lock only proves that the bridge still exists before the plain cloud
                    // pointer is used.
                    if (weak.lock()) cloud->synchronize();
                });
            });
    }
}

void CloudSettingsBridge::handleCloudChange(const rt::Notification& notification) {
    if (auto reason = foundation::CloudKeyValueStore::changeReason(notification)) {
        // These two reasons do not stand for edits made on another device, so no local setting is
        // touched.
        if (*reason == foundation::CloudChangeReason::quotaViolationChange ||
            *reason == foundation::CloudChangeReason::accountChange) {
            return;
        }
    }
    std::vector<std::string> keys;
    if (auto listed = foundation::CloudKeyValueStore::changedKeys(notification)) {
        keys = *listed;
    } else {
        // Without a list of changed keys, any bridged key may have changed, so all are read again.
        keys.assign(syncedKeys_.begin(), syncedKeys_.end());
    }
    for (const auto& key : keys) {
        if (!syncedKeys_.contains(key)) continue;
        if (auto value = env_.cloud->object(key)) applyCloudValue(key, *value, true);
    }
}

void CloudSettingsBridge::pushLocalValue(const std::string& key) {
    if (!syncedKeys_.contains(key)) return;
    // The mark is used up by one push, so the next local change of the same key goes out normally.
    if (suppressedKeys_.erase(key) > 0) return;
    if (auto value = env_.settings->object(key)) env_.cloud->set(key, *value);
}

}  // namespace tavelo
