/*
 * Cleans now-playing text and splits it into artist and title. A single title string is decoded
 * and bounded, checked for tilde-separated fields, addresses and junk words, then split at the
 * first separator that fits; separate fields are cleaned one by one and tested for junk as a pair.
 * Timed metadata items are reduced to one of these two paths once their values have loaded. Split
 * titles and separate fields end in the shared station filter, which may blank both parts without
 * rejecting the text.
 */
#include "Tavelo/engine/source/StreamMetadataParser.h"

#include "Tavelo/model/BroadcastMetadataFilter.h"

#include "Platform/text/Unicode.h"

namespace tavelo {

// Entries must be lowercase, since they are compared with lowercased text.
const std::array<std::string_view, 11> StreamMetadataParser::junkTitleWords = {
    "true", "false", "null", "nil", "undefined", "n/a", "none", "test", "0", "1", "-",
};

// Tried in this order, spaced forms before bare ones: "A-B - Song" splits into "A-B" and "Song",
// where a bare "-" tried first would give "A" and "B - Song".
const std::array<std::string_view, 7> StreamMetadataParser::titleSeparators = {
    " - ", " \u2013 ", " \u2014 ", " / ", " | ", "-", "\u2013",
};

namespace {

// Trims the space separators and tabs; line breaks stay.
std::string_view trimWhitespace(std::string_view text) { return text::trimmedWhitespace(text); }

// Matches the whole text only: "None" is junk, "None of it" is not.
bool isJunk(std::string_view text) {
    std::string lower = text::nfc(text::lowercased(text));
    for (auto word : StreamMetadataParser::junkTitleWords)
        if (lower == word) return true;
    return false;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A stream announcing its own address or file name instead of a song.
bool looksLikeAddress(std::string_view text) {
    std::string lower = text::lowercased(text);
    return startsWith(lower, "http") || startsWith(lower, "www.") || lower.find("://") != std::string::npos ||
           endsWith(lower, ".mp3") || endsWith(lower, ".m3u8") || endsWith(lower, ".aac");
}

// Character references decoded first: a Latin-1 mount sends every other
// character as one, the separators among them.
std::string bounded(std::string_view text) {
    const std::string decoded = text::decodingNumericCharacterReferences(text);
    // Trimmed before the cut so that leading blanks use up none of the byte limit, and again after
    // it because the cut can leave a blank at the end.
    return std::string(
        trimWhitespace(text::truncatedToBytes(trimWhitespace(decoded), StreamMetadataParser::maxStreamTextBytes)));
}

// Both are views into the text that was split, which must stay alive while they are used.
struct Pieces {
    std::string_view first;
    std::string_view second;
};

// Splits at the first occurrence of the separator that has text before it;
// occurrences with nothing before them (at the start, or right after one passed
// over) are passed over. Nothing when no such occurrence has text after it.
std::optional<Pieces> splitAt(std::string_view text, std::string_view separator) {
    std::size_t start = 0;
    while (true) {
        std::size_t position = text.find(separator, start);
        if (position == std::string_view::npos) return std::nullopt;
        // Moving the start along also leaves the passed separator out of the first piece: "-A-B"
        // split at "-" gives "A" and "B".
        if (position == start) {
            start = position + separator.size();
            continue;
        }
        std::string_view rest = text.substr(position + separator.size());
        if (rest.empty()) return std::nullopt;
        return Pieces{text.substr(start, position - start), rest};
    }
}

// Gives one field more than there are separators, so the result has at least one element even for
// empty text.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t position = text.find(separator, start);
        if (position == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, position - start));
        start = position + 1;
    }
}

rt::Async<std::optional<std::string>> readyValue(std::optional<std::string> value) { co_return value; }

}  // namespace

StreamMetadataItem StreamMetadataItem::withValue(std::string identifier, std::optional<std::string> value) {
    // The lambda keeps its own copy and passes another to the coroutine, so the value can be
    // loaded more than once and does not depend on the item's lifetime.
    return {std::move(identifier), [value = std::move(value)] { return readyValue(value); }};
}

std::string StreamMetadataParser::cleanField(std::string_view field) {
    // The spaced marker is looked for first and wins even over an earlier bare one: "a||b || c"
    // becomes "a||b".
    std::size_t cut = field.find(" || ");
    if (cut == std::string_view::npos) cut = field.find("||");
    if (cut != std::string_view::npos) field = field.substr(0, cut);
    return std::string(trimWhitespace(field));
}

StreamMetadataParser::Outcome StreamMetadataParser::parse(std::string_view streamTitle) {
    // Owns the characters that the views below point into, so it must live until the function
    // returns.
    const std::string text = bounded(streamTitle);
    std::string_view t = text;

    if (t.find('~') != std::string_view::npos) {
        auto fields = splitKeepingEmpty(t, '~');
        // Nine fields mean at least eight tildes. Artist and title are then the first two,
        // returned without separator splitting or the station filter; if either is blank, the
        // first field goes on as an ordinary title.
        if (fields.size() >= 9) {
            std::string_view artist = trimWhitespace(fields[0]);
            std::string_view title = trimWhitespace(fields[1]);
            if (!artist.empty() && !title.empty()) return StreamMetadata{std::string(artist), std::string(title)};
        }
        t = trimWhitespace(fields[0]);
    }

    if (looksLikeAddress(t)) return std::nullopt;
    // Reached with empty text for blank input and also for a title that starts with a tilde, such
    // as "~Song".
    if (t.empty()) return std::nullopt;
    if (isJunk(t)) return std::nullopt;

    // A separator that leaves nothing after it gives no pieces and the next is tried. "Song -"
    // fits none, so it ends below as a title without an artist.
    for (auto separator : titleSeparators) {
        if (auto pieces = splitAt(t, separator))
            return validated(cleanField(pieces->first), cleanField(pieces->second));
    }
    return StreamMetadata{std::nullopt, cleanField(t)};
}

StreamMetadataParser::Outcome StreamMetadataParser::parse(std::optional<std::string_view> artist,
                                                          std::optional<std::string_view> title) {
    auto clean = [](std::optional<std::string_view> field) -> std::optional<std::string> {
        if (!field) return std::nullopt;
        std::string cleaned = cleanField(bounded(*field));
        // A blank field counts as absent, so the filter sees no empty strings from here.
        if (cleaned.empty()) return std::nullopt;
        return cleaned;
    };
    std::optional<std::string> cleanArtist = clean(artist);
    std::optional<std::string> cleanTitle = clean(title);

    std::string joined = cleanArtist.value_or("");
    if (cleanArtist && cleanTitle) joined += " - ";
    joined += cleanTitle.value_or("");
    // Tests the pair as one text: a lone title "null" is rejected, but "null" by "test" becomes
    // "null - test" and passes. With both fields absent the check is skipped, and the result is an
    // empty update rather than a rejection.
    if (!joined.empty() && isJunk(joined)) return std::nullopt;

    return validated(std::move(cleanArtist), std::move(cleanTitle));
}

rt::Async<StreamMetadataParser::Outcome> StreamMetadataParser::parse(std::vector<StreamMetadataItem> metadataItems) {
    if (metadataItems.empty()) co_return std::nullopt;

    std::optional<std::string> firstValue;
    std::optional<std::string> artist;
    std::optional<std::string> title;
    for (const auto& item : metadataItems) {
        std::optional<std::string> value;
        if (item.loadStringValue) {
            try {
                value = co_await item.loadStringValue();
            } catch (...) {
                continue;  // a failed load skips the item
            }
        }
        if (!value || value->empty()) continue;
        // Copied, not moved, because the same value may still become the artist or title below.
        if (!firstValue) firstValue = *value;
        // A substring search, so a prefixed identifier such as "id3/TPE1" matches. When a tag
        // repeats, the last value wins, while the first value of the group stays as it was.
        if (item.identifier.find("TPE1") != std::string::npos) {
            artist = std::move(*value);
        } else if (item.identifier.find("TIT2") != std::string::npos) {
            title = std::move(*value);
        }
    }

    // Both tags are needed for the two-field path. With only one of them, the group's first value
    // is parsed as a combined title, which can still yield an artist from "A - Song".
    if (artist && title) co_return parse(std::optional<std::string_view>(*artist), std::optional<std::string_view>(*title));
    if (firstValue) co_return parse(std::string_view(*firstValue));
    co_return std::nullopt;
}

StreamMetadata StreamMetadataParser::validated(std::optional<std::string> artist, std::optional<std::string> title) {
    // The views point into the two strings, so the filter has to run before these are moved into
    // the result.
    std::optional<std::string_view> artistView;
    std::optional<std::string_view> titleView;
    if (artist) artistView = *artist;
    if (title) titleView = *title;
    if (BroadcastMetadataFilter::isStationNameEcho(artistView, titleView) ||
        BroadcastMetadataFilter::isProgrammeAnnouncement(artistView, titleView))
        return {};
    return {std::move(artist), std::move(title)};
}

}  // namespace tavelo
