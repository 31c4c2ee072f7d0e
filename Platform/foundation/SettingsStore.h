#pragma once

#include "Platform/foundation/Value.h"
#include "Platform/runtime/Signal.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavelo::foundation {

// The application's user defaults: typed values by key, kept in memory and
// persisted as one JSON file.
//
// - Values keep their kinds (see Value). Typed reads answer only for a value of
//   their kind: a number never reads as a boolean, a boolean never as a number,
//   a number never as text. A stored value of the wrong kind is ignored and
//   the registered default of the right kind applies, else the zero value.
// - register(defaults) adds a layer that answers reads of keys without a stored
//   value. It is never persisted and a stored value always wins over it.
// - Reads come from memory. Writes update memory at once and are written to the
//   file by a background writer that coalesces bursts; flush() waits until the
//   file holds everything written so far. Each file write replaces the file
//   atomically, so a crash at any moment leaves a file that parses.
// - A file that cannot be read or parsed is moved aside to
//   "<name>.corrupt-<time>", logged, and the store starts from the defaults.
//   The writer refuses (and logs) contents the reader would refuse (over
//   32 MiB or nested too deeply): the file keeps its last contents and the
//   values stay in memory, retried with the next change.
// - All members may be called from any thread. Change signals are emitted on
//   the thread that made the change, after the store's lock is released.
class SettingsStore {
public:
    // Key and the new effective value (stored, else registered, else nothing).
    using ChangeSignal = rt::Signal<const std::string&, const std::optional<Value>&>;

    explicit SettingsStore(std::filesystem::path file);
    ~SettingsStore();  // writes what is pending
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The process's store at appdirs::settingsFile(), created on first use and
    // flushed at exit.
    static SettingsStore& standard();

    // Adds to (and for equal keys replaces) the registered defaults.
    void registerDefaults(const Dictionary& defaults);
    Dictionary registeredDefaults() const;

    // The stored value, else the registered default.
    std::optional<Value> object(const std::string& key) const;
    // The stored value only.
    std::optional<Value> storedObject(const std::string& key) const;

    std::optional<std::string> string(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;
    std::optional<Array> array(const std::string& key) const;
    std::optional<Dictionary> dictionary(const std::string& key) const;
    bool boolValue(const std::string& key) const;              // false when none
    std::int64_t integer(const std::string& key) const;        // 0 when none; whole doubles count
    double doubleValue(const std::string& key) const;          // 0 when none; integers count

    // Stores the value. Observers hear every call, even one that stores an
    // equal value, so that a write can always be paired with its notification.
    void set(const std::string& key, Value value);
    // Removes the stored value (the registered default applies again). Observers
    // hear it when a value was stored.
    void remove(const std::string& key);

    // Registered defaults overlaid with stored values.
    Dictionary dictionaryRepresentation() const;
    Dictionary storedValues() const;

    // Waits until the file holds every change made before the call. False when
    // the last write failed (the values are kept in memory and retried with the
    // next change or flush).
    bool flush();

    ChangeSignal& changed(const std::string& key);  // one key
    ChangeSignal& anyChanged();                     // every key

    const std::filesystem::path& path() const { return path_; }

private:
    void load();
    void moveAside(const std::string& reason);
    void noteChange();  // with mutex_ held
    void writerLoop();
    void emit(const std::string& key, const std::optional<Value>& value);
    std::optional<Value> effectiveLocked(const std::string& key) const;

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    Dictionary stored_;
    Dictionary registered_;
    std::uint64_t generation_ = 0;      // raised by every change of stored_
    std::uint64_t writtenGeneration_ = 0;
    std::uint64_t attemptedGeneration_ = 0;
    std::uint64_t startedAttempts_ = 0;     // serial of the last write started
    std::uint64_t finishedAttempt_ = 0;     // serial of the last write finished
    bool retry_ = false;                    // write again even if the last attempt failed
    bool stopping_ = false;
    std::thread writer_;

    std::mutex signalMutex_;
    std::map<std::string, std::unique_ptr<ChangeSignal>> keySignals_;
    ChangeSignal anySignal_;
};

}  // namespace tavelo::foundation
