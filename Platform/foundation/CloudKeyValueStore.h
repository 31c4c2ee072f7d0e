#pragma once

#include "Platform/foundation/CloudChangeReason.h"
#include "Platform/foundation/Value.h"
#include "Platform/runtime/NotificationCenter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::foundation {

class CloudKeyValueBus;

// The cloud key-value store: small values by key that every device of the user
// shares. Backed either by a folder with one file per key (point it at a synced
// folder to share it between computers; inotify reports other writers) or by a
// CloudKeyValueBus in tests.
//
// Reads come from memory. A write updates memory and the backing store at
// once. Changes made elsewhere are re-read and announced by the notification
// didChangeExternallyNotification, on this store's notificationCenter(), with
// the reason (changeReasonKey: std::int64_t, a CloudChangeReason raw value)
// and the changed keys (changedKeysKey: std::vector<std::string>). Only keys
// whose value really changed are listed; the store's own writes are never
// reported back to it. Notifications are delivered on the main queue.
//
// Limits as on the platform: keys of 1 to 64 bytes, at most 1024 keys and 1 MiB
// in all (keys plus value payloads: text and bytes by length, 8 per number). A write beyond them is refused with a log
// line and a quota-violation notification.
//
// All members may be called from any thread.
class CloudKeyValueStore {
public:
    static constexpr const char* didChangeExternallyNotification =
        "NSUbiquitousKeyValueStoreDidChangeExternallyNotification";
    static constexpr const char* changeReasonKey = "NSUbiquitousKeyValueStoreChangeReasonKey";
    static constexpr const char* changedKeysKey = "NSUbiquitousKeyValueStoreChangedKeysKey";
    // The settings key of the folder the standard store uses (an absolute path);
    // without it the store lives in appdirs::defaultCloudStoreDirectory().
    static constexpr const char* locationSettingKey = "cloudStoreDirectory";

    static constexpr std::size_t kMaxKeyBytes = 64;
    static constexpr std::size_t kMaxKeys = 1024;
    static constexpr std::size_t kMaxTotalBytes = 1024 * 1024;

    // A store over the folder (created with mode 0700 when missing).
    explicit CloudKeyValueStore(const std::filesystem::path& folder);
    // One device on an in-memory bus; it starts with the bus's values.
    explicit CloudKeyValueStore(std::shared_ptr<CloudKeyValueBus> bus);
    ~CloudKeyValueStore();
    CloudKeyValueStore(const CloudKeyValueStore&) = delete;
    CloudKeyValueStore& operator=(const CloudKeyValueStore&) = delete;

    // The process's store, in the folder of the location setting, created on
    // first use. A change of the setting moves it (an account change).
    static CloudKeyValueStore& standard();

    std::optional<Value> object(const std::string& key) const;
    // Typed reads answer only for a value of their kind (an integer also reads
    // as a double, a whole double as an integer; a number is never a boolean).
    std::optional<std::string> string(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;
    std::optional<Array> array(const std::string& key) const;
    std::optional<Dictionary> dictionary(const std::string& key) const;
    bool boolValue(const std::string& key) const;       // false when none
    std::int64_t longLong(const std::string& key) const;  // 0 when none
    double doubleValue(const std::string& key) const;    // 0 when none
    Dictionary dictionaryRepresentation() const;

    // False when the key or the value is refused (see the limits above) or the
    // backing folder could not be written; the old value then stays.
    bool set(const std::string& key, Value value);
    void remove(const std::string& key);

    // Re-reads the backing store (reporting what changed as a server change)
    // and, for a folder, re-creates it and its watch when they were lost.
    // False when the folder cannot be used.
    bool synchronize();

    // Moves a folder store to another folder: its values are replaced by the
    // new folder's, reported as an account change. Ignored for a bus store.
    void setFolder(const std::filesystem::path& folder);
    std::optional<std::filesystem::path> folder() const;

    rt::NotificationCenter& notificationCenter();
    // Observes didChangeExternallyNotification of this store.
    [[nodiscard]] rt::ObserverToken observeExternalChanges(std::function<void(const rt::Notification&)> handler);

    // Reads the notification's entries.
    static std::optional<CloudChangeReason> changeReason(const rt::Notification& notification);
    static std::optional<std::vector<std::string>> changedKeys(const rt::Notification& notification);

    // File names of keys in a folder store: letters, digits, '-', '_' and '.'
    // (not leading) stay, every other byte becomes %XX. keyForFileName accepts
    // exactly the names fileNameForKey makes.
    static std::string fileNameForKey(const std::string& key);
    static std::optional<std::string> keyForFileName(const std::string& name);

    class State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavelo::foundation
