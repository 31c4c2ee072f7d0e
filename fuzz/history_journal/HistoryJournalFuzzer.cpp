// Arbitrary bytes as another computer's song-history journal: read whole and in
// pieces the reader gives the same records, errors and resume point; every
// record it gives writes back to a line it reads again the same, with its date
// inside the journal's range; merging the records into a store never fails;
// the same bytes read as this store's own journal are told apart from lines it
// wrote without failing; and the store's journal written again within a small
// limit reads back whole.

#include "Tavelo/history/HistoryJournalFormat.h"
#include "Tavelo/history/SongHistoryContext.h"
#include "Tavelo/history/SongHistoryJournal.h"

#include "Platform/log/Logger.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavelo;
using namespace tavelo::historyjournal;

const Uuid kFileDevice = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
const Uuid kOwnDevice = *Uuid::parse("00000000-0000-4000-8000-000000000001");

struct Read {
    std::vector<std::string> records;
    std::vector<std::uint64_t> errors;
    std::uint64_t committed = 0;
    std::vector<Record> parsed;
};

Read readInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    JournalParser parser(kFileDevice);
    Read read;
    std::size_t at = 0;
    std::vector<LineError> errors;
    for (std::size_t cut : cuts) {
        cut = std::min(std::max(cut, at), bytes.size());
        parser.feed(bytes.substr(at, cut - at), read.parsed, errors);
        at = cut;
    }
    parser.feed(bytes.substr(at), read.parsed, errors);
    for (const auto& record : read.parsed) read.records.push_back(formatRecord(record));
    for (const auto& error : errors) read.errors.push_back(error.offset);
    read.committed = parser.committed();
    return read;
}

Record withoutTime(Record record) {
    if (auto* entry = std::get_if<EntryRecord>(&record)) entry->entry.timestamp = {};
    return record;
}

rt::WallTime timeOf(const Record& record) {
    const auto* entry = std::get_if<EntryRecord>(&record);
    return entry ? entry->entry.timestamp : rt::WallTime{};
}

SongHistoryContainer& container() {
    static std::shared_ptr<SongHistoryContainer> instance = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("fuzz-history-journal-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        auto made = makeSongHistoryContainer(dir);
        SongHistoryJournalStore journal(made->mainContext());
        if (!journal.prepare()) std::abort();
        return made;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static log::MemorySink* sink = new log::MemorySink();  // keeps log lines quiet
    sink->clear();
    if (size < 2) return 0;
    const std::size_t first = data[0] * 7u;
    const std::size_t second = first + data[1] * 13u;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    const Read whole = readInPieces(bytes, {});
    const Read pieces = readInPieces(bytes, {first, second, second + 1});
    if (whole.records != pieces.records || whole.errors != pieces.errors || whole.committed != pieces.committed) {
        std::abort();
    }
    // Reading stops right after the last line break.
    const auto lastBreak = bytes.rfind('\n');
    if (whole.committed != (lastBreak == std::string_view::npos ? 0 : lastBreak + 1)) std::abort();

    for (const auto& record : whole.parsed) {
        if (const auto* entry = std::get_if<EntryRecord>(&record)) {
            const double seconds = secondsSince1970(entry->entry.timestamp);
            if (!(seconds >= kEarliestTimestamp - 1 && seconds <= kLatestTimestamp + 1)) std::abort();
        }
        const std::string line = formatRecord(record);
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
        const auto again = parseLine(std::string_view(line).substr(0, line.size() - 1), kFileDevice);
        if (!again || withoutTime(*again) != withoutTime(record)) std::abort();
        if (std::chrono::abs(timeOf(*again) - timeOf(record)) > std::chrono::milliseconds(1)) std::abort();
    }

    SongHistoryJournalStore journal(container().mainContext());
    if (!journal.apply(kOwnDevice, whole.parsed)) std::abort();
    // The same lines as if this store's own journal held them.
    const Read own = [&] {
        JournalParser parser(kOwnDevice);
        Read read;
        std::vector<LineError> errors;
        parser.feed(bytes, read.parsed, errors);
        return read;
    }();
    for (const auto& record : own.parsed) (void)journal.wrote(kOwnDevice, record);
    // Written again within a small limit, every line reads back as this store's.
    std::size_t left = 0;
    const auto compacted = journal.compacted(kOwnDevice, 4096 + data[0] * 64, &left);
    if (!compacted || compacted->lines.size() > 4096u + data[0] * 64) std::abort();
    JournalParser reread(kOwnDevice);
    std::vector<Record> back;
    std::vector<LineError> backErrors;
    reread.feed(compacted->lines, back, backErrors);
    if (!backErrors.empty() || reread.committed() != compacted->lines.size()) std::abort();
    // Keeps the store small over a long run.
    static int runs = 0;
    if (++runs % 256 == 0) {
        auto& db = container().mainContext().database();
        if (!db.exec("DELETE FROM SongHistoryEntry; DELETE FROM SongHistoryOrigin; DELETE FROM SongHistoryHideOutbox"))
            std::abort();
    }
    return 0;
}
