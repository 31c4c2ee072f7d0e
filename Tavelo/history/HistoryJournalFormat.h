#pragma once
// The song-history journal: one append-only file of JSON lines per device in the
// cloud folder, each line an entry the device recorded or a hide it made. Lines
// come from other computers and are read as untrusted input.

#include "Tavelo/history/SongHistoryEntry.h"
#include "Tavelo/model/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavelo::historyjournal {

inline constexpr int kVersion = 1;
// The journals' folder inside the cloud folder. Its space keeps the cloud
// key-value store from taking it for a key.
inline constexpr const char* kFolderName = "Song History";
inline constexpr const char* kFileSuffix = ".jsonl";
inline constexpr std::size_t kMaxLineBytes = 256 * 1024;
inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr std::size_t kMaxThumbnailBytes = 64 * 1024;
// A song heard between 1970 and 2100, in seconds since 1970.
inline constexpr double kEarliestTimestamp = 0;
inline constexpr double kLatestTimestamp = 4102444800;

// An entry as the device that recorded it wrote it; `originID` is its id there.
struct EntryRecord {
    Uuid device;
    std::int64_t originID = 0;
    SongHistoryEntry entry;  // id 0, not hidden
    friend bool operator==(const EntryRecord&, const EntryRecord&) = default;
};

// `device` hid the entry that `origin` recorded as `originID`.
struct HideRecord {
    Uuid device;
    Uuid origin;
    std::int64_t originID = 0;
    friend bool operator==(const HideRecord&, const HideRecord&) = default;
};

using Record = std::variant<EntryRecord, HideRecord>;

// One line each, with its line break.
std::string formatEntry(const Uuid& device, std::int64_t originID, const SongHistoryEntry& entry);
std::string formatHide(const Uuid& device, const Uuid& origin, std::int64_t originID);
std::string formatRecord(const Record& record);

// One line without its break, written by `fileDevice`; nothing (with the
// reason) for a line that is not a record of this version by that device.
std::optional<Record> parseLine(std::string_view line, const Uuid& fileDevice, std::string* reason = nullptr);

// "<DEVICE-UUID>.jsonl", and back (only that spelling).
std::string fileName(const Uuid& device);
std::optional<Uuid> deviceForFileName(std::string_view name);

struct LineError {
    std::uint64_t offset = 0;  // where the line starts in the file
    std::string reason;
};

// Reads a journal in pieces of any size. Whole lines become records or errors;
// a line longer than kMaxLineBytes is skipped without being held; a last line
// without its break waits for more bytes.
class JournalParser {
public:
    explicit JournalParser(const Uuid& fileDevice, std::uint64_t startOffset = 0);

    void feed(std::string_view bytes, std::vector<Record>& records, std::vector<LineError>& errors);
    // The offset just past the last whole line seen: where a later read resumes.
    std::uint64_t committed() const { return committed_; }

private:
    Uuid device_;
    std::uint64_t committed_;
    std::uint64_t position_;
    std::string pending_;
    bool skipping_ = false;
};

}  // namespace tavelo::historyjournal
