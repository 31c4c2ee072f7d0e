/*
 * Keeps settings in two layers, stored values over registered defaults, and writes the stored ones
 * to a JSON file from a background thread. mutex_ guards both maps; set and remove change memory
 * at once, raise generation_ through noteChange and return without waiting for the disk.
 * writerLoop snapshots the stored map under the lock and writes it unlocked, and flush compares
 * generation counters to wait for that. Change signals are emitted after mutex_ is released. A
 * file that cannot be read as settings is moved aside at load, before a write could replace it.
 */
#include "Platform/foundation/SettingsStore.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace tavelo::foundation {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSettingsFileBytes = 32 * 1024 * 1024;

const log::Logger& settingsLogger() {
    // Never destroyed: worker threads may still log while the process exits.
    static const log::Logger& instance = *new log::Logger("settings");
    return instance;
}

std::string timestampForFileName() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

// A free name "<file>.corrupt-<time>[-n]" beside the file.
fs::path asidePath(const fs::path& file) {
    const std::string base = file.string() + ".corrupt-" + timestampForFileName();
    fs::path candidate = base;
    std::error_code ec;
    // symlink_status also counts a dangling link as a taken name. A second copy within the same
    // second gets -1, a third -2.
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace

SettingsStore::SettingsStore(fs::path file) : path_(std::move(file)) { load(); }

SettingsStore::~SettingsStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Gives a generation whose write failed one last attempt. Changes not yet written are
        // attempted before writerLoop returns, and the join waits for that.
        retry_ = true;
    }
    condition_.notify_all();
    if (writer_.joinable()) writer_.join();
}

SettingsStore& SettingsStore::standard() {
    static SettingsStore* instance = [] {
        // The log sink must outlive the flush at exit, so it is made first.
        log::defaultSink();
        auto* store = new SettingsStore(appdirs::settingsFile());
        // The store is never deleted, so its destructor cannot write the last changes; this flush
        // does it instead.
        std::atexit([] { standard().flush(); });
        return store;
    }();
    return *instance;
}

void SettingsStore::load() {
    const auto read = readFileLimited(path_, kMaxSettingsFileBytes);
    using Status = FileReadResult::Status;
    if (read.status == Status::missing) return;
    if (read.status != Status::ok) {
        moveAside(read.error);
        return;
    }
    const auto json = parseJson(read.bytes, kMaxSettingsFileBytes);
    if (!json || !json->is_object()) {
        moveAside("not a JSON object");
        return;
    }
    std::vector<std::string> skipped;
    for (const auto& [key, element] : json->items()) {
        // One unreadable value costs only its own key; the rest of the file still loads.
        if (auto value = valueFromJson(element)) {
            stored_.emplace(key, std::move(*value));
        } else {
            skipped.push_back(key);
        }
    }
    if (!skipped.empty()) {
        // Keep a copy of the file as it was: the next write drops these keys.
        const fs::path aside = asidePath(path_);
        std::string error;
        const bool copied = writeFileAtomically(aside, read.bytes, 0600, &error);
        for (const auto& key : skipped)
            settingsLogger().error("Settings value for key " + key + " in " + path_.string() + " is unreadable; ignored");
        settingsLogger().error(copied ? "Copy of the settings file kept at " + aside.string()
                              : "Cannot keep a copy of the settings file: " + error);
    }
}

void SettingsStore::moveAside(const std::string& reason) {
    const fs::path aside = asidePath(path_);
    std::error_code ec;
    fs::rename(path_, aside, ec);
    if (ec) {
        settingsLogger().error("Settings file " + path_.string() + " is unreadable (" + reason +
                       "); defaults apply; it could not be moved aside: " + ec.message());
    } else {
        settingsLogger().error("Settings file " + path_.string() + " is unreadable (" + reason + "); defaults apply; moved to " +
                       aside.string());
    }
}

// Callers hold mutex_. A registered default shows only while no value is stored under the key.
std::optional<Value> SettingsStore::effectiveLocked(const std::string& key) const {
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

void SettingsStore::registerDefaults(const Dictionary& defaults) {
    std::vector<std::pair<std::string, std::optional<Value>>> changes;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : defaults) {
            // Comparing the effective value before and after keeps hidden defaults quiet: with 1
            // stored, changing the registered value from 2 to 3 emits nothing.
            const auto before = effectiveLocked(key);
            registered_[key] = value;
            auto after = effectiveLocked(key);
            if (before != after) changes.emplace_back(key, std::move(after));
        }
    }
    for (const auto& [key, value] : changes) emit(key, value);
}

Dictionary SettingsStore::registeredDefaults() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

std::optional<Value> SettingsStore::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return effectiveLocked(key);
}

// Leaves registered defaults out, so a caller can tell a value that was stored from one that
// merely applies.
std::optional<Value> SettingsStore::storedObject(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    return std::nullopt;
}

namespace {

// The stored value when it reads as T, else the registered one, else nothing.
template <class Read>
auto typedRead(const Dictionary& stored, const Dictionary& registered, const std::string& key, Read read)
    -> decltype(read(std::declval<const Value&>())) {
    // v is an optional, so the test is whether the value could be read, not what it is: a stored
    // false is returned as false. A stored text over a registered true makes boolValue give true,
    // though object() gives the text.
    if (auto it = stored.find(key); it != stored.end())
        if (auto v = read(it->second)) return v;
    if (auto it = registered.find(key); it != registered.end())
        if (auto v = read(it->second)) return v;
    return std::nullopt;
}

template <class T>
std::optional<T> copyOf(const T* p) {
    if (p) return *p;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SettingsStore::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return copyOf(v.asString()); });
}

std::optional<Data> SettingsStore::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return copyOf(v.asData()); });
}

std::optional<Array> SettingsStore::array(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return copyOf(v.asArray()); });
}

std::optional<Dictionary> SettingsStore::dictionary(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return copyOf(v.asDictionary()); });
}

bool SettingsStore::boolValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return copyOf(v.asBool()); }).value_or(false);
}

std::int64_t SettingsStore::integer(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return v.numberAsInteger(); }).value_or(0);
}

double SettingsStore::doubleValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typedRead(stored_, registered_, key, [](const Value& v) { return v.numberAsDouble(); }).value_or(0.0);
}

void SettingsStore::set(const std::string& key, Value value) {
    std::optional<Value> effective;
    {
        std::lock_guard lock(mutex_);
        auto it = stored_.find(key);
        if (it == stored_.end()) {
            it = stored_.emplace(key, std::move(value)).first;
            noteChange();
        } else if (!(it->second == value)) {
            it->second = std::move(value);
            noteChange();
        }
        effective = it->second;
    }
    // Setting an equal value causes no write but is still emitted.
    emit(key, effective);
}

void SettingsStore::remove(const std::string& key) {
    std::optional<Value> effective;
    {
        std::lock_guard lock(mutex_);
        // Removing a key that has no stored value is silent, even if a default is registered for
        // it.
        if (stored_.erase(key) == 0) return;
        noteChange();
        effective = effectiveLocked(key);
    }
    emit(key, effective);
}

Dictionary SettingsStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Dictionary all = stored_;
    all.insert(registered_.begin(), registered_.end());  // stored values win
    return all;
}

Dictionary SettingsStore::storedValues() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

// Requires mutex_ to be held. The writer thread starts with the first change, so a store that is
// only read has none; the new thread blocks on mutex_ until the caller lets go.
void SettingsStore::noteChange() {
    ++generation_;
    if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
    condition_.notify_all();
}

bool SettingsStore::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = generation_;
    // With nothing changed since the last successful write there is nothing to wait for, and there
    // may be no writer thread to answer.
    if (writtenGeneration_ >= target) return true;
    // An attempt already running may hold an older snapshot, so its failure must not answer this
    // request. With 3 attempts started, target 7 and attempt 3 writing generation 6, flush waits
    // until 7 is written or attempt 4 has failed with it.
    const std::uint64_t requested = startedAttempts_;
    retry_ = true;
    condition_.notify_all();
    // Done when written, or when an attempt that started after this request
    // and covered the target has failed.
    condition_.wait(lock, [&] {
        return writtenGeneration_ >= target || (finishedAttempt_ > requested && attemptedGeneration_ >= target);
    });
    return writtenGeneration_ >= target;
}

void SettingsStore::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto pending = [&] {
            // A failed generation is not retried in a tight loop: after 5 fails,
            // attemptedGeneration_ is 5 and the thread sleeps until a change makes generation_ 6,
            // or until flush or the destructor sets retry_.
            return writtenGeneration_ != generation_ && (attemptedGeneration_ != generation_ || retry_);
        };
        condition_.wait(lock, [&] { return stopping_ || pending(); });
        // Nothing pending here means that stopping_ ended the wait; a stop with unwritten changes
        // goes on to write them first.
        if (!pending()) {
            retry_ = false;
            condition_.notify_all();
            if (stopping_) return;
            continue;
        }
        retry_ = false;
        const std::uint64_t serial = ++startedAttempts_;
        // The number and the snapshot are taken under one lock so that they match. Several changes
        // made before this point share one write.
        const std::uint64_t generation = generation_;
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [key, value] : stored_) json[key] = valueToJson(value);
        // Released for the formatting and the disk work, so that readers and set() are not held up
        // by them.
        lock.unlock();

        // Reported when ensureDirectory fails, because writeFileAtomically is then skipped and
        // leaves error alone.
        std::string error = "its folder cannot be created";
        const std::string text = dumpJson(json, 2) + "\n";
        bool ok = false;
        if (!withinJsonLimits(text, kMaxSettingsFileBytes)) {
            // Written, it would be moved aside as unreadable at the next start and
            // every setting would be lost: the file keeps what it held.
            const std::string why = text.size() > kMaxSettingsFileBytes
                                        ? std::to_string(text.size()) + " bytes, over the " +
                                              std::to_string(kMaxSettingsFileBytes) + " it is read up to"
                                        : "nested deeper than it is read";
            settingsLogger().error("Settings file " + path_.string() + " not written (" + why + "); it keeps its last contents");
        } else {
            ok = ensureDirectory(path_.parent_path(), 0700) && writeFileAtomically(path_, text, 0600, &error);
            if (!ok) settingsLogger().error("Cannot write settings file " + path_.string() + ": " + error);
        }

        lock.lock();
        attemptedGeneration_ = generation;
        finishedAttempt_ = serial;
        // Records the generation that was written, not the current one: a set() during the write
        // of 8 makes generation_ 9, which stays pending for the next pass. A failure leaves the
        // counter behind, which is how flush comes to return false.
        if (ok) writtenGeneration_ = generation;
        condition_.notify_all();
    }
}

SettingsStore::ChangeSignal& SettingsStore::changed(const std::string& key) {
    std::lock_guard lock(signalMutex_);
    // Signals sit behind unique_ptr so that the returned reference stays valid as keySignals_
    // grows; no code here erases an entry.
    auto& slot = keySignals_[key];
    if (!slot) slot = std::make_unique<ChangeSignal>();
    return *slot;
}

SettingsStore::ChangeSignal& SettingsStore::anyChanged() { return anySignal_; }

void SettingsStore::emit(const std::string& key, const std::optional<Value>& value) {
    ChangeSignal* signal = nullptr;
    {
        std::lock_guard lock(signalMutex_);
        if (auto it = keySignals_.find(key); it != keySignals_.end()) signal = it->second.get();
    }
    // The pointer may be used after the lock because entries stay in place. No mutex of the store
    // is held here, so a handler can read or set settings without deadlock.
    if (signal) signal->emit(key, value);
    anySignal_.emit(key, value);
}

}  // namespace tavelo::foundation
