/*
 * Writes history entries and hides as JSON lines and reads them back, checking each field before a
 * record is handed out. JournalParser::feed cuts the incoming bytes into lines and gives each to
 * parseLine, which checks what both kinds share and then leaves an entry to parseEntry or builds
 * the hide itself. The first problem found ends the line with a reason, so a line gives one whole
 * record or none. The exception is a link that is no web address: it is left out and the entry
 * stays.
 */
#include "Tavelo/history/HistoryJournalFormat.h"

#include "Tavelo/history/SongHistoryContext.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/foundation/Base64.h"
#include "Platform/foundation/Json.h"
#include "Platform/net/ParsedURL.h"

#include <cmath>

namespace tavelo::historyjournal {

namespace {

using nlohmann::json;

// An absent value leaves its key out altogether, which readLink takes as no link.
void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// The result is false in each case, so a bool reader can return it directly. Readers that yield an
// optional ignore it and return nothing themselves.
bool fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// A required name (station, artist, title), cut as every name from outside: the song stays.
bool readText(const json& object, const char* key, std::string& out, std::string* reason) {
    const auto it = object.find(key);
    if (it == object.end()) return fail(reason, std::string("missing \"") + key + "\"");
    auto text = foundation::jsonString(*it);
    if (!text) return fail(reason, std::string("\"") + key + "\" is not a text");
    out = boundedName(*text);
    return true;
}

// A link is kept only as an http(s) address with a host: the history opens it.
bool readLink(const json& object, const char* key, std::optional<std::string>& out, std::string* reason) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    auto text = foundation::jsonString(*it);
    if (!text) return fail(reason, std::string("\"") + key + "\" is not a text");
    // A text of 4096 bytes still passes, while one of 4097 refuses the whole line. A shorter text
    // that is no web address only leaves out empty, and the function still succeeds.
    if (text->size() > kMaxTextBytes) return fail(reason, std::string("\"") + key + "\" is too long");
    const auto parsed = net::ParsedURL::parse(*text);
    if (parsed && parsed->isHTTP() && !parsed->host.empty()) out = std::move(*text);
    return true;
}

bool readFlag(const json& object, const char* key, bool& out, std::string* reason) {
    const auto it = object.find(key);
    // An absent flag keeps the default the entry was made with; only a present value of another
    // type refuses the line.
    if (it == object.end()) return true;
    const auto value = foundation::jsonBool(*it);
    if (!value) return fail(reason, std::string("\"") + key + "\" is not a boolean");
    out = *value;
    return true;
}

std::optional<Uuid> readUuid(const json& object, const char* key, std::string* reason) {
    const auto it = object.find(key);
    // A missing key, a value that is no text and a text that is no identifier all end as an empty
    // id with the same reason.
    const auto text = it == object.end() ? std::nullopt : foundation::jsonString(*it);
    auto id = text ? Uuid::parse(*text) : std::nullopt;
    if (!id) fail(reason, std::string("\"") + key + "\" is not a device or station identifier");
    return id;
}

std::optional<std::int64_t> readID(const json& object, std::string* reason) {
    const auto it = object.find("id");
    const auto id = it == object.end() ? std::nullopt : foundation::jsonInteger(*it);
    // Ids count from 1, so the 0 that a fresh record holds is never accepted from a file.
    if (!id || *id < 1) {
        fail(reason, "\"id\" is not a positive integer");
        return std::nullopt;
    }
    return id;
}

bool isJPEG(const std::vector<std::uint8_t>& bytes) {
    // Compares only the start of a JPEG, the marker FF D8 and the FF of the next marker; the
    // picture is not decoded. The size is tested first, so shorter input is not indexed past its
    // end.
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Expects device and id already checked by parseLine. The record is filled field by field, and a
// failure on the way drops it whole. The entry's own id is left at its default, since id belongs
// to the recording device.
std::optional<Record> parseEntry(const json& object, const Uuid& device, std::int64_t id, std::string* reason) {
    EntryRecord record;
    record.device = device;
    record.originID = id;
    auto& e = record.entry;
    const auto station = readUuid(object, "stationID", reason);
    if (!station) return std::nullopt;
    e.stationID = *station;
    if (!readText(object, "stationName", e.stationName, reason) || !readText(object, "artist", e.artist, reason) ||
        !readText(object, "title", e.title, reason)) {
        return std::nullopt;
    }
    if (!readLink(object, "artworkURL", e.artworkURL, reason) ||
        !readLink(object, "appleMusicURL", e.appleMusicURL, reason) ||
        !readLink(object, "shazamURL", e.shazamURL, reason)) {
        return std::nullopt;
    }
    const auto stamp = object.find("timestamp");
    const auto seconds = stamp == object.end() ? std::nullopt : foundation::jsonReal(*stamp);
    // A NaN has to be caught here: both comparisons of the range check below are false for it, so
    // it would pass as a valid time.
    if (!seconds || !std::isfinite(*seconds)) {
        fail(reason, "\"timestamp\" is not a number");
        return std::nullopt;
    }
    // Both ends belong to the range: 0 and 4102444800 are accepted, -1 is not.
    if (*seconds < kEarliestTimestamp || *seconds > kLatestTimestamp) {
        fail(reason, "\"timestamp\" is out of range");
        return std::nullopt;
    }
    e.timestamp = wallTimeFromSeconds(*seconds);
    if (!readFlag(object, "shazamed", e.shazamed, reason) || !readFlag(object, "fromWatch", e.fromWatch, reason) ||
        !readFlag(object, "processed", e.processed, reason)) {
        return std::nullopt;
    }
    if (const auto it = object.find("thumbnail"); it != object.end()) {
        const auto text = foundation::jsonString(*it);
        // Base64 takes four characters for three bytes, rounded up: (65536 + 2) / 3 * 4 = 87384
        // characters. Longer texts are refused before anything is decoded.
        if (!text || text->size() > (kMaxThumbnailBytes + 2) / 3 * 4) {
            fail(reason, "\"thumbnail\" is not a small picture");
            return std::nullopt;
        }
        auto bytes = foundation::base64Decode(*text);
        if (!bytes || !isJPEG(*bytes)) {
            fail(reason, "\"thumbnail\" is not a JPEG in Base64");
            return std::nullopt;
        }
        e.thumbnail = std::move(*bytes);
    }
    return Record(std::move(record));
}

}  // namespace

// The id written is originID; e.id is not written at all. The range of the timestamp is not
// checked here, only when the line is read.
std::string formatEntry(const Uuid& device, std::int64_t originID, const SongHistoryEntry& e) {
    json object = json::object();
    object["v"] = kVersion;
    object["kind"] = "entry";
    object["device"] = device.uuidString();
    object["id"] = originID;
    object["stationID"] = e.stationID.uuidString();
    object["stationName"] = e.stationName;
    object["artist"] = e.artist;
    object["title"] = e.title;
    putOptional(object, "artworkURL", e.artworkURL);
    putOptional(object, "appleMusicURL", e.appleMusicURL);
    putOptional(object, "shazamURL", e.shazamURL);
    object["timestamp"] = secondsSince1970(e.timestamp);
    object["shazamed"] = e.shazamed;
    object["fromWatch"] = e.fromWatch;
    object["processed"] = e.processed;
    // A larger picture is left out and the song is still written, because the parser would refuse
    // the whole line for it. The largest one takes 87384 characters of the 262144 a line may have.
    if (e.thumbnail && e.thumbnail->size() <= kMaxThumbnailBytes) object["thumbnail"] = foundation::base64Encode(*e.thumbnail);
    // JSON escapes line breaks inside texts, so the one added here is what ends the record for
    // JournalParser.
    return foundation::dumpJson(object) + "\n";
}

// device is the one that hides and owns the journal, origin the one that recorded the song. When B
// hides song 7 of A, the line holds device B, origin A and id 7.
std::string formatHide(const Uuid& device, const Uuid& origin, std::int64_t originID) {
    json object = json::object();
    object["v"] = kVersion;
    object["kind"] = "hide";
    object["device"] = device.uuidString();
    object["origin"] = origin.uuidString();
    object["id"] = originID;
    return foundation::dumpJson(object) + "\n";
}

std::string formatRecord(const Record& record) {
    if (const auto* entry = std::get_if<EntryRecord>(&record)) {
        return formatEntry(entry->device, entry->originID, entry->entry);
    }
    // The variant has two alternatives, so once it is no entry this get cannot throw.
    const auto& hide = std::get<HideRecord>(record);
    return formatHide(hide.device, hide.origin, hide.originID);
}

std::optional<Record> parseLine(std::string_view line, const Uuid& fileDevice, std::string* reason) {
    if (line.size() > kMaxLineBytes) {
        fail(reason, "line too long");
        return std::nullopt;
    }
    const auto parsed = foundation::parseJson(line, kMaxLineBytes, 4);
    if (!parsed || !parsed->is_object()) {
        fail(reason, "not a JSON object");
        return std::nullopt;
    }
    const json& object = *parsed;
    const auto version = object.contains("v") ? foundation::jsonInteger(object["v"]) : std::nullopt;
    // An empty optional differs from kVersion, so a missing or non-integer "v" ends here too. The
    // version comes before the other fields, so a line laid out differently is reported by its
    // version and not by some missing key.
    if (version != kVersion) {
        fail(reason, "unsupported version");
        return std::nullopt;
    }
    const auto device = readUuid(object, "device", reason);
    if (!device) return std::nullopt;
    // A line counts only in its own device's journal; one copied from another journal is refused
    // even if it is otherwise valid.
    if (*device != fileDevice) {
        fail(reason, "written for another device than the journal's");
        return std::nullopt;
    }
    const auto kind = foundation::jsonStringAt(object, "kind");
    // Both kinds carry an id, so it is read before the kind is looked at. A line with a bad id and
    // an unknown kind is reported for its id.
    const auto id = readID(object, reason);
    if (!id) return std::nullopt;
    if (kind == "entry") return parseEntry(object, *device, *id, reason);
    if (kind == "hide") {
        const auto origin = readUuid(object, "origin", reason);
        if (!origin) return std::nullopt;
        return Record(HideRecord{*device, *origin, *id});
    }
    fail(reason, "unknown kind");
    return std::nullopt;
}

std::string fileName(const Uuid& device) { return device.uuidString() + kFileSuffix; }

std::optional<Uuid> deviceForFileName(std::string_view name) {
    const std::string_view suffix = kFileSuffix;
    if (!name.ends_with(suffix)) return std::nullopt;
    const auto device = Uuid::parse(name.substr(0, name.size() - suffix.size()));
    // Writing the name again and comparing admits a single spelling, so two files of a folder
    // cannot stand for the same device.
    if (!device || fileName(*device) != name) return std::nullopt;
    return device;
}

// startOffset has to be the start of a line, such as an earlier parser's committed(). Held text
// does not pass to a new parser, so the bytes after that offset must be fed again.
JournalParser::JournalParser(const Uuid& fileDevice, std::uint64_t startOffset)
    : device_(fileDevice), committed_(startOffset), position_(startOffset) {}

// Appends to records and errors without clearing them. Fed "ab\ncd" from offset 0, it reports "ab"
// at 0, sets committed_ to 3, holds "cd" and leaves position_ at 5. A following "\n" ends that
// line, which is reported at 3, and committed_ becomes 6.
void JournalParser::feed(std::string_view bytes, std::vector<Record>& records, std::vector<LineError>& errors) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (!skipping_) {
            if (pending_.size() + part.size() > kMaxLineBytes) {
                // Too long to be one of ours: dropped as it passes, never held whole.
                skipping_ = true;
                pending_.clear();
            } else {
                pending_.append(part);
            }
        }
        // Skipped bytes count as well; otherwise the offsets after an over-long line would no
        // longer match the file.
        position_ += part.size();
        if (end == std::string_view::npos) return;
        position_ += 1;  // the line break
        // An over-long line is reported once, when its break arrives. An empty line gives neither
        // record nor error but still moves committed_ on.
        if (skipping_) {
            errors.push_back({committed_, "line too long"});
        } else if (!pending_.empty()) {
            std::string reason;
            if (auto record = parseLine(pending_, device_, &reason)) {
                records.push_back(std::move(*record));
            } else {
                errors.push_back({committed_, std::move(reason)});
            }
        }
        skipping_ = false;
        pending_.clear();
        committed_ = position_;
        bytes.remove_prefix(end + 1);
    }
}

}  // namespace tavelo::historyjournal
