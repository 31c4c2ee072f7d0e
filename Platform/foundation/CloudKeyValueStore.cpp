/*
 * Keeps a cache of key-value entries in step with a source, which is either a folder with one JSON
 * file per key or a shared CloudKeyValueBus. Reads are answered from the cache, while set and
 * remove act on source and cache under one mutex. Outside changes arrive from the folder watcher
 * or the bus, are re-read by refreshLocked and are announced through the main queue by postChange.
 * All of this lives in State, which posted callbacks hold weakly, so they do nothing once the
 * store is gone.
 */
#include "Platform/foundation/CloudKeyValueStore.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/DirectoryWatcher.h"
#include "Platform/foundation/Json.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace tavelo::foundation {

namespace fs = std::filesystem;

namespace {

const log::Logger& cloudLogger() {
    // Never destroyed: worker threads may still log while the process exits.
    static const log::Logger& instance = *new log::Logger("cloud");
    return instance;
}

// Compares ASCII ranges, so file names do not depend on the locale. '%' is not plain and becomes
// "%25", which keeps the escaping reversible.
bool isPlainByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// A file holds the JSON text of one value; escaping and Base64 make it larger
// than the value's payload, never by more than this factor.
constexpr std::size_t kMaxFileBytes = 8 * CloudKeyValueStore::kMaxTotalBytes;

// The limit counts bytes, not characters.
bool validKey(const std::string& key) { return !key.empty() && key.size() <= CloudKeyValueStore::kMaxKeyBytes; }

// Equal values, where a NaN equals a NaN: a stored NaN is no change.
bool sameValue(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a == b) return true;
    // Two missing values were equal above, so one missing side here is a real difference.
    if (!a || !b || !a->isReal() || !b->isReal()) return false;
    return std::isnan(*a->asReal()) && std::isnan(*b->asReal());
}

// What a value counts towards the quota: its payload bytes (8 for a number,
// 1 for a boolean), containers the sum of their parts and keys.
std::size_t payloadSize(const Value& value) {
    switch (value.type()) {
        case Value::Type::boolean: return 1;
        case Value::Type::integer:
        case Value::Type::real: return 8;
        case Value::Type::string: return value.asString()->size();
        case Value::Type::data: return value.asData()->size();
        case Value::Type::array: {
            std::size_t size = 0;
            for (const auto& element : *value.asArray()) size += payloadSize(element);
            return size;
        }
        // A dictionary {"ab": 5} counts 2 + 8 = 10 bytes.
        case Value::Type::dictionary: {
            std::size_t size = 0;
            for (const auto& [key, element] : *value.asDictionary()) size += key.size() + payloadSize(element);
            return size;
        }
    }
    return 0;
}

// The key counts as well: "size" with a boolean takes 4 + 1 = 5 bytes.
std::size_t entrySize(const std::string& key, const Value& value) { return key.size() + payloadSize(value); }

}  // namespace

// State shared between the store and its callbacks. A constructor sets either folder or bus, and
// that choice stays for the object's life. Methods ending in Locked, and readSource, listSource
// and writeSource, rely on the caller holding mutex; the bus constructor can do without it because
// nothing else knows the object yet.
class CloudKeyValueStore::State : public std::enable_shared_from_this<State> {
public:
    // Outer nothing: the value could not be read (keep what is cached).
    using Read = std::optional<std::optional<Value>>;

    mutable std::mutex mutex;  // guards the cache, its sizes and the backing store
    // cache and sizes hold the same keys, and totalBytes is the sum of sizes. Change them through
    // putLocked and eraseLocked, or the quota check in set goes wrong.
    Dictionary cache;
    std::map<std::string, std::size_t> sizes;  // bytes each entry counts towards the quota
    std::size_t totalBytes = 0;
    std::optional<fs::path> folder;
    std::shared_ptr<CloudKeyValueBus> bus;
    // Id given by the bus; passing it to write keeps the store from being told of its own changes.
    std::uint64_t device = 0;
    rt::NotificationCenter center;

    std::mutex watcherMutex;  // never taken by the watcher's own thread
    std::unique_ptr<DirectoryWatcher> watcher;

    // Erasing first takes the old size out of the total: replacing a 10-byte entry with a 4-byte
    // one subtracts 10, then adds 4. The size must be taken before value is moved from.
    void putLocked(const std::string& key, Value value) {
        eraseLocked(key);
        const std::size_t size = entrySize(key, value);
        sizes[key] = size;
        totalBytes += size;
        cache[key] = std::move(value);
    }

    void eraseLocked(const std::string& key) {
        if (auto it = sizes.find(key); it != sizes.end()) {
            totalBytes -= it->second;
            sizes.erase(it);
        }
        cache.erase(key);
    }

    // Three outcomes: no outer value means unreadable, an empty inner value means the key is gone,
    // and otherwise the inner value is the content. refreshLocked skips the first, erases on the
    // second and stores the third.
    Read readSource(const std::string& key) const {
        if (bus) return Read(bus->value(key));
        const fs::path file = *folder / fileNameForKey(key);
        const auto read = readFileLimited(file, kMaxFileBytes, /*noFollow=*/true);
        if (read.status == FileReadResult::Status::missing) return Read(std::optional<Value>());
        if (read.status != FileReadResult::Status::ok) {
            cloudLogger().error("Cloud value for key " + key + " unreadable: " + read.error);
            return std::nullopt;
        }
        auto value = decodeValue(read.bytes, kMaxFileBytes);
        if (!value) {
            cloudLogger().error("Cloud value for key " + key + " is not a valid value; ignored");
            return std::nullopt;
        }
        return Read(std::move(value));
    }

    // Nothing when the folder cannot be listed: then nothing is known to be gone.
    std::optional<std::vector<std::string>> listSource() const {
        std::vector<std::string> keys;
        if (bus) {
            for (const auto& [key, value] : bus->values()) keys.push_back(key);
            return keys;
        }
        std::error_code ec;
        std::size_t seen = 0;
        fs::directory_iterator it(*folder, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Counts every entry seen, hidden and foreign ones included, so the scan itself is
            // bounded. Cached keys beyond the cut are still re-read, since refreshLocked adds them
            // itself.
            if (++seen > 4 * kMaxKeys) {
                cloudLogger().error("Cloud folder " + folder->string() + " holds too many files; the rest is ignored");
                break;
            }
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.') continue;  // temporary and hidden files
            if (auto key = keyForFileName(name)) keys.push_back(std::move(*key));
        }
        // An error midway discards the partial list too.
        if (ec) {
            cloudLogger().error("Cannot list cloud folder " + folder->string() + ": " + ec.message());
            return std::nullopt;
        }
        return keys;
    }

    // Without a value the key is removed. On a bus this calls the other devices' listeners while
    // the caller holds mutex, which works because those listeners merely post to the main queue.
    bool writeSource(const std::string& key, const std::optional<Value>& value) {
        if (bus) {
            bus->write(device, key, value);
            return true;
        }
        const fs::path file = *folder / fileNameForKey(key);
        if (!value) {
            // A file that is already gone is the wanted result, so ENOENT counts as success.
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                cloudLogger().error("Cannot remove cloud value " + file.string() + ": " + std::strerror(errno));
                return false;
            }
            return true;
        }
        std::string error;
        if (!writeFileAtomically(file, encodeValue(*value), 0600, &error)) {
            cloudLogger().error("Cannot write cloud value for key " + key + ": " + error);
            return false;
        }
        return true;
    }

    // Re-reads the keys (all when none are given) and returns those that changed.
    std::vector<std::string> refreshLocked(const std::optional<std::vector<std::string>>& keys) {
        // The set merges duplicate names, so a key is read once and reported at most once.
        std::set<std::string> candidates;
        if (keys) {
            candidates.insert(keys->begin(), keys->end());
        } else {
            auto listed = listSource();
            // Returning here keeps the cache when the folder is unreachable; going on with an
            // empty list would read like mass deletion.
            if (!listed) return {};
            // Cached keys are checked as well, because a deleted file no longer shows up in the
            // listing.
            for (const auto& [key, value] : cache) candidates.insert(key);
            for (auto& key : *listed) candidates.insert(std::move(key));
        }
        std::vector<std::string> changed;
        for (const auto& key : candidates) {
            if (!validKey(key)) continue;
            auto read = readSource(key);
            if (!read) continue;
            auto it = cache.find(key);
            const std::optional<Value> current = it == cache.end() ? std::nullopt : std::optional<Value>(it->second);
            // This also silences the echo of the store's own writes: when the watcher reports
            // them, the file already matches the cache.
            if (sameValue(current, *read)) continue;
            // Outside values enter without a quota check; the limits are applied in set.
            if (*read) {
                putLocked(key, std::move(**read));
            } else {
                eraseLocked(key);
            }
            changed.push_back(key);
        }
        return changed;
    }

    // Posts nothing when the source matches the cache, so a needless refresh is not visible to
    // observers.
    void refresh(const std::optional<std::vector<std::string>>& keys, CloudChangeReason reason) {
        std::vector<std::string> changed;
        {
            std::lock_guard lock(mutex);
            changed = refreshLocked(keys);
        }
        if (!changed.empty()) postChange(reason, std::move(changed));
    }

    // Observers run from the main queue without mutex held, so a handler may read or change the
    // store. The weak pointer drops messages still queued when the store is destroyed.
    void postChange(CloudChangeReason reason, std::vector<std::string> keys) {
        rt::post([weak = weak_from_this(), reason, keys = std::move(keys)] {
            auto self = weak.lock();
            if (!self) return;
            rt::UserInfo info;
            info[changeReasonKey] = static_cast<std::int64_t>(reason);
            info[changedKeysKey] = keys;
            self->center.post(didChangeExternallyNotification, std::move(info));
        });
    }

    // The callback turns file names into keys and refreshes just those; with rescan the names are
    // ignored and the whole folder is compared.
    void startWatching(const fs::path& path) {
        auto next = std::make_unique<DirectoryWatcher>(path, [this](std::vector<std::string> names, bool rescan) {
            // Runs on the watcher's thread; the watcher is stopped before this state goes away.
            if (rescan) {
                refresh(std::nullopt, CloudChangeReason::serverChange);
                return;
            }
            std::vector<std::string> keys;
            for (const auto& name : names) {
                // Temporary files of writeFileAtomically start with a dot. No key is lost here,
                // because fileNameForKey escapes a leading dot.
                if (name.empty() || name.front() == '.') continue;
                if (auto key = keyForFileName(name)) keys.push_back(std::move(*key));
            }
            if (!keys.empty()) refresh(keys, CloudChangeReason::serverChange);
        });
        std::lock_guard lock(watcherMutex);
        watcher = std::move(next);
    }

    // Call it without holding mutex: the watcher's callback takes mutex in refresh, so joining its
    // thread with the lock held could wait forever. The pointer is moved out first so that the
    // join happens outside watcherMutex. Without a watcher this does nothing.
    void stopWatching() {
        std::unique_ptr<DirectoryWatcher> old;
        {
            std::lock_guard lock(watcherMutex);
            old = std::move(watcher);
        }
        old.reset();  // joins the watcher's thread
    }

    bool isWatching() {
        std::lock_guard lock(watcherMutex);
        return watcher && watcher->isWatching();
    }
};

// The first load posts no change, since nobody can observe the store yet. If the folder is not
// usable, the store starts unwatched and synchronize tries again.
CloudKeyValueStore::CloudKeyValueStore(const fs::path& folder) : state_(std::make_shared<State>()) {
    state_->folder = folder;
    const bool usable = ensureDirectory(folder, 0700);
    {
        std::lock_guard lock(state_->mutex);
        state_->refreshLocked(std::nullopt);
    }
    if (usable) state_->startWatching(folder);
}

CloudKeyValueStore::CloudKeyValueStore(std::shared_ptr<CloudKeyValueBus> bus) : state_(std::make_shared<State>()) {
    state_->bus = std::move(bus);
    // values() returns a copy, so moving out of it leaves the bus untouched.
    for (auto& [key, value] : state_->bus->values()) state_->putLocked(key, std::move(value));
    // The bus keeps this listener and State keeps the bus, so a strong pointer here would keep
    // both alive forever.
    state_->device = state_->bus->attach(
        [weak = std::weak_ptr<State>(state_)](const std::vector<std::string>& keys, CloudChangeReason reason,
                                               bool announce) {
            // The writing device calls this while holding its own mutex. Refreshing right here
            // would take a second store's mutex, and two devices writing at once could deadlock.
            rt::post([weak, keys, reason, announce] {
                auto self = weak.lock();
                if (!self) return;
                if (!announce) {
                    self->refresh(keys, reason);
                    return;
                }
                {
                    // The cache is brought up to date first, so observers of the announcement read
                    // current values.
                    std::lock_guard lock(self->mutex);
                    self->refreshLocked(keys);
                }
                self->postChange(reason, keys);
            });
        });
}

CloudKeyValueStore::~CloudKeyValueStore() {
    // The watcher goes first, because its callback uses State through a raw pointer.
    state_->stopWatching();
    if (state_->bus) state_->bus->detach(state_->device);
}

// Builds the shared store on first use and never destroys it, so references to it stay valid until
// the process ends.
CloudKeyValueStore& CloudKeyValueStore::standard() {
    static CloudKeyValueStore* instance = [] {
        // Evaluated again on each change of the setting: a missing or relative path leads back to
        // the default folder.
        auto location = [] {
            const auto setting = SettingsStore::standard().string(locationSettingKey);
            if (setting && fs::path(*setting).is_absolute()) return fs::path(*setting);
            const fs::path folder = appdirs::defaultCloudStoreDirectory();
            ensureDirectory(folder, 0700, /*enforceMode=*/true);
            return folder;
        };
        auto* store = new CloudKeyValueStore(location());
        static rt::Connection moved = SettingsStore::standard().changed(locationSettingKey).connect(
            [store, location](const std::string&, const std::optional<Value>&) { store->setFolder(location()); });
        return store;
    }();
    return *instance;
}

std::optional<Value> CloudKeyValueStore::object(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->cache.find(key); it != state_->cache.end()) return it->second;
    return std::nullopt;
}

// The typed getters do not convert: a value of another type gives nothing, just like a missing
// key.
std::optional<std::string> CloudKeyValueStore::string(const std::string& key) const {
    auto value = object(key);
    if (value && value->isString()) return *value->asString();
    return std::nullopt;
}

std::optional<Data> CloudKeyValueStore::data(const std::string& key) const {
    auto value = object(key);
    if (value && value->isData()) return *value->asData();
    return std::nullopt;
}

std::optional<Array> CloudKeyValueStore::array(const std::string& key) const {
    auto value = object(key);
    if (value && value->isArray()) return *value->asArray();
    return std::nullopt;
}

std::optional<Dictionary> CloudKeyValueStore::dictionary(const std::string& key) const {
    auto value = object(key);
    if (value && value->isDictionary()) return *value->asDictionary();
    return std::nullopt;
}

// True requires a stored boolean; the number 1 gives false.
bool CloudKeyValueStore::boolValue(const std::string& key) const {
    auto value = object(key);
    return value && value->isBool() && *value->asBool();
}

// A missing key and a value without an integer form both give 0; use object to tell them from a
// stored 0.
std::int64_t CloudKeyValueStore::longLong(const std::string& key) const {
    auto value = object(key);
    return value ? value->numberAsInteger().value_or(0) : 0;
}

double CloudKeyValueStore::doubleValue(const std::string& key) const {
    auto value = object(key);
    return value ? value->numberAsDouble().value_or(0.0) : 0.0;
}

Dictionary CloudKeyValueStore::dictionaryRepresentation() const {
    std::lock_guard lock(state_->mutex);
    return state_->cache;
}

// True means the store now holds the value, newly written or already there. False means a refused
// key, a failed write or an exceeded quota, and the cached value is then unchanged.
bool CloudKeyValueStore::set(const std::string& key, Value value) {
    if (!validKey(key)) {
        cloudLogger().error("Cloud key refused: it must have 1 to " + std::to_string(kMaxKeyBytes) + " bytes");
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        auto& cache = state_->cache;
        auto it = cache.find(key);
        // An equal value costs no file write and no notice to other devices.
        if (it != cache.end() && sameValue(it->second, value)) return true;
        const auto old = state_->sizes.find(key);
        // The entry being replaced is taken out first: with 100 bytes in total, 30 of them the old
        // entry, a new one of 20 gives 90. The old size is part of the total, so the subtraction
        // cannot wrap.
        const std::size_t total =
            state_->totalBytes - (old == state_->sizes.end() ? 0 : old->second) + entrySize(key, value);
        // Replacing adds no entry, so a store with kMaxKeys keys still takes new values for them.
        const std::size_t count = cache.size() + (it == cache.end() ? 1 : 0);
        if (total <= kMaxTotalBytes && count <= kMaxKeys) {
            // Not written is not stored: the caller keeps its value as the newer one.
            if (!state_->writeSource(key, value)) return false;
            // Follows the source write under the same lock, so a refresh from the watcher's thread
            // waits and then finds both equal.
            state_->putLocked(key, std::move(value));
            return true;
        }
    }
    cloudLogger().error("Cloud store quota exceeded; value for key " + key + " not stored");
    // Observers get the refused key with the quota reason.
    state_->postChange(CloudChangeReason::quotaViolationChange, {key});
    return false;
}

void CloudKeyValueStore::remove(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    // On a bus, removing a key that is not cached stops here and disturbs no other device.
    const bool cached = state_->cache.count(key) > 0;
    state_->eraseLocked(key);
    // A file someone else wrote that was never read is removed as well.
    if (cached || !state_->bus) state_->writeSource(key, std::nullopt);
}

// Recreates the folder if needed, restarts a watcher that is not running and re-reads everything,
// which catches changes made while nothing was watching. The result says whether the folder is
// usable; on a bus it is true.
bool CloudKeyValueStore::synchronize() {
    bool usable = true;
    // Whether folder is set never changes after construction, so it is tested without the lock.
    // The path can change in setFolder and is copied under it.
    if (state_->folder) {
        fs::path folder;
        {
            std::lock_guard lock(state_->mutex);
            folder = *state_->folder;
        }
        usable = ensureDirectory(folder, 0700);
        if (usable && !state_->isWatching()) {
            state_->stopWatching();
            state_->startWatching(folder);
        }
    }
    state_->refresh(std::nullopt, CloudChangeReason::serverChange);
    return usable;
}

// The order matters: the old watcher is joined before the path changes, so its events cannot be
// applied to the new folder, and the new watcher starts after the cache is loaded. A bus store
// ignores the call.
void CloudKeyValueStore::setFolder(const fs::path& folder) {
    if (!state_->folder) return;
    {
        std::lock_guard lock(state_->mutex);
        if (*state_->folder == folder) return;
    }
    state_->stopWatching();
    const bool usable = ensureDirectory(folder, 0700);
    std::vector<std::string> changed;
    {
        std::lock_guard lock(state_->mutex);
        state_->folder = folder;
        // Compares the old cache with the new folder, so keys absent there are dropped and the
        // list holds just the differences.
        changed = state_->refreshLocked(std::nullopt);
    }
    if (usable) state_->startWatching(folder);
    cloudLogger().info("Cloud store moved to " + folder.string());
    // Unlike refresh, this posts even with an empty list, because the move itself is the news.
    state_->postChange(CloudChangeReason::accountChange, std::move(changed));
}

std::optional<fs::path> CloudKeyValueStore::folder() const {
    std::lock_guard lock(state_->mutex);
    return state_->folder;
}

rt::NotificationCenter& CloudKeyValueStore::notificationCenter() { return state_->center; }

// The handler runs from the main queue, since postChange delivers there.
rt::ObserverToken CloudKeyValueStore::observeExternalChanges(std::function<void(const rt::Notification&)> handler) {
    return state_->center.addObserver(didChangeExternallyNotification, std::move(handler));
}

std::optional<CloudChangeReason> CloudKeyValueStore::changeReason(const rt::Notification& notification) {
    auto raw = notification.value<std::int64_t>(changeReasonKey);
    // 0 to 3 are the enumerators; a raw 4 gives nothing. A new reason needs a wider bound here.
    if (!raw || *raw < 0 || *raw > 3) return std::nullopt;
    return static_cast<CloudChangeReason>(*raw);
}

std::optional<std::vector<std::string>> CloudKeyValueStore::changedKeys(const rt::Notification& notification) {
    return notification.value<std::vector<std::string>>(changedKeysKey);
}

// Plain bytes stay and others become '%' with two upper-case hex digits: "a/b" gives "a%2Fb". A
// leading dot is escaped too, so ".x" gives "%2Ex"; this keeps keys clear of hidden files and of
// the names "." and "..".
std::string CloudKeyValueStore::fileNameForKey(const std::string& key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (isPlainByte(c) && !(i == 0 && c == '.')) {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(kHex[c >> 4]);
            name.push_back(kHex[c & 15]);
        }
    }
    return name;
}

// Reverses fileNameForKey and refuses names it would not produce. "a%62" decodes to "ab", whose
// own file name is "ab", so it gives nothing; otherwise two files could claim one key.
std::optional<std::string> CloudKeyValueStore::keyForFileName(const std::string& name) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        // Lower-case digits are left out because fileNameForKey never writes them.
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string key;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            key.push_back(name[i]);
            continue;
        }
        // Two digits must follow the '%': in "a%2" i is 1 and 1 + 2 reaches the size 3, so the
        // name is refused.
        if (i + 2 >= name.size()) return std::nullopt;
        const int hi = hexValue(name[i + 1]);
        const int lo = hexValue(name[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        key.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // One file name per key: anything but the canonical spelling is not ours.
    if (!validKey(key) || fileNameForKey(key) != name) return std::nullopt;
    return key;
}

}  // namespace tavelo::foundation
