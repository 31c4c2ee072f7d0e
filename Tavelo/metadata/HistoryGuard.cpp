/*
 * Filters out stream texts that are not songs: placeholders, links, slogans and the station's own
 * name. shouldRecord brings artist, title and station name to comparable forms, then runs a chain
 * of refusals in which the first hit decides. isJunk judges one text alone and serves as the first
 * of these checks. The word lists are matched against lower-case NFC text, so their entries must
 * be written that way too.
 */
#include "Tavelo/metadata/HistoryGuard.h"

#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavelo {

// Compared with the whole text, so "test" is junk but "test drive" is not.
const std::array<std::string_view, 11> HistoryGuard::junkValues = {"true", "false", "null", "nil", "undefined", "n/a",
                                                                   "none", "test", "0",     "1",   "-"};

// Words too common in station names to identify one; the single-word checks in shouldRecord pass
// over them.
const std::array<std::string_view, 5> HistoryGuard::stationStopWords = {"radio", "the", "fm", "am", "power"};

// Matched anywhere inside the joined artist and title, even within a word, so a short entry here
// refuses a great many texts.
const std::array<std::string_view, 37> HistoryGuard::nonSongPhrases = {
    "reklama",      "advert",      "promo",          "news",          "wiadomo",      "jingle",
    "www.",         "http",        ".com",           ".pl",           ".fm",          "listener",
    "s\u0142uchac", "sluchac",     "unknown",        "nieznany",      "station id",   "nur die",
    "greatest hits", "hits only",  "the best music", "hit music",     "rock nonstop", "hits nonstop",
    "musik nonstop", "music nonstop", "beste rock",  "besten hits",   "beste musik",  "80s show",
    "70s show",     "60s show",    "90s show",       "80er show",     "70er show",    "60er show",
    "90er show"};

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& values) {
    return std::find(values.begin(), values.end(), text) != values.end();
}

// Runs of spaces yield no empty words. Other whitespace does not split.
std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i <= text.size()) {
        // Clamping npos to the size lets the last word be taken like the others; i then becomes
        // size + 1 and ends the loop.
        const std::size_t space = std::min(text.find(' ', i), text.size());
        if (space > i) words.emplace_back(text.substr(i, space - i));
        i = space + 1;
    }
    return words;
}

std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// A character other than a number, whitespace or punctuation, judged by the
// first code point of each user-perceived character.
bool hasMeaningfulCharacter(std::string_view text) {
    bool found = false;
    text::forEachGraphemeCluster(text, [&](std::string_view cluster) {
        if (found || cluster.empty()) return;
        UChar32 c = 0;
        int32_t i = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), i, static_cast<int32_t>(cluster.size()), c);
        // A negative value marks ill-formed UTF-8. It counts as meaningful, so broken bytes alone
        // do not cost a song its entry.
        if (c < 0) {
            found = true;
            return;
        }
        // The numeric type covers more than the digits 0 to 9, for example fractions such as ½.
        const bool number = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        const auto category = static_cast<UCharCategory>(u_charType(c));
        const bool punctuation = category == U_CONNECTOR_PUNCTUATION || category == U_DASH_PUNCTUATION ||
                                 category == U_START_PUNCTUATION || category == U_END_PUNCTUATION ||
                                 category == U_INITIAL_PUNCTUATION || category == U_FINAL_PUNCTUATION ||
                                 category == U_OTHER_PUNCTUATION;
        // Symbols such as + belong to none of the three groups and therefore count as meaningful.
        if (!number && !space && !punctuation) found = true;
    });
    return found;
}

std::size_t length(std::string_view text) { return text::graphemeCount(text); }

}  // namespace

// Does not trim, so a caller has to; shouldRecord passes trimmed texts. An empty text is not junk
// here. NFC comes after lower-casing, which can leave a text denormalized.
bool HistoryGuard::isJunk(std::string_view input) {
    const std::string lower = text::nfc(text::lowercased(text::truncatedToBytes(input, maxMatchedTextBytes)));
    if (lower.starts_with("http") || lower.starts_with("www.")) return true;
    if (contains(lower, "://")) return true;
    if (lower.ends_with(".mp3") || lower.ends_with(".m3u8") || lower.ends_with(".aac")) return true;
    return isOneOf(lower, junkValues);
}

bool HistoryGuard::shouldRecord(std::string_view artistInput, std::string_view titleInput,
                                std::string_view stationInput) {
    // One spelling per text (NFC), so that every equality and containment below
    // holds between canonically equivalent texts, whichever form the stream sent.
    const std::string artistNFC = text::nfc(text::trimmed(text::truncatedToBytes(artistInput, maxMatchedTextBytes)));
    const std::string titleNFC = text::nfc(text::trimmed(text::truncatedToBytes(titleInput, maxMatchedTextBytes)));
    const std::string_view artist = artistNFC;
    const std::string_view title = titleNFC;
    const std::string station = text::nfc(text::lowercased(text::truncatedToBytes(stationInput, maxMatchedTextBytes)));
    // Catches a name written as one word: "Blue Wave" also matches "bluewave".
    const std::string compactStation = withoutSpaces(station);

    if (!artist.empty() && isJunk(artist)) return false;
    if (artist.empty() && title.empty()) return false;
    if (!title.empty() && isJunk(title)) return false;
    // With a single text there is no pair to compare, so only equality with the station name
    // refuses it and the checks below are skipped.
    if (artist.empty() || title.empty()) {
        const std::string other = text::nfc(text::lowercased(artist.empty() ? title : artist));
        return other != station && other != compactStation;
    }
    if (length(artist) < 2 || length(title) < 2) return false;

    const std::string artistLower = text::nfc(text::lowercased(artist));
    const std::string titleLower = text::nfc(text::lowercased(title));
    if (artistLower == station || artistLower == compactStation) return false;
    if (titleLower == station || titleLower == compactStation) return false;

    // Names under four characters are not searched for inside texts, since they would turn up in
    // ordinary words.
    const bool longCompact = length(compactStation) >= 4;
    if (longCompact && contains(artistLower, compactStation)) return false;
    if (longCompact && contains(titleLower, compactStation)) return false;

    const auto stationWords = splitAtSpaces(station);
    // One longer word of the name is enough to refuse an artist, but not a title: for "Blue Wave"
    // the artist "Wave" is refused, while the title "Wave" goes on.
    for (const auto& word : stationWords) {
        if (isOneOf(std::string_view(word), stationStopWords) || length(word) < 4) continue;
        if (artistLower == word) return false;
    }

    // Only a mark set off by a space counts; "Help!" passes.
    if (title.ends_with(" !")) return false;

    // Joined by one space, so a phrase split over both fields is still found: artist "Greatest"
    // with title "Hits".
    const std::string pair = artistLower + " " + titleLower;
    for (const auto phrase : nonSongPhrases)
        if (contains(pair, phrase)) return false;

    // The name without "radio", so that word order does not matter: "Radio Blue Wave" gives "blue
    // wave", which refuses the artist "Blue Wave Radio".
    std::string core;
    for (const auto& word : stationWords) {
        if (word == "radio") continue;
        if (!core.empty()) core += ' ';
        core += word;
    }
    // A station called just "Radio" leaves an empty core, which every text contains; without this
    // test each text with "radio" in it would be refused.
    if (!core.empty()) {
        if (contains(artistLower, "radio") && contains(artistLower, core)) return false;
        if (contains(titleLower, "radio") && contains(titleLower, core)) return false;
    }

    const auto firstSignificant = std::find_if(stationWords.begin(), stationWords.end(), [](const std::string& w) {
        return !isOneOf(std::string_view(w), stationStopWords);
    });
    // For "The Blue Wave" the word is "blue", and a title that begins with it as a whole word is
    // refused.
    if (firstSignificant != stationWords.end() && length(*firstSignificant) >= 4) {
        const auto titleWords = splitAtSpaces(titleLower);
        if (!titleWords.empty() && titleWords.front() == *firstSignificant) return false;
    }

    if (text::canonicallyEqual(artist, title)) return false;
    // Both sides must pass, so a title such as "24:10", all numbers and punctuation, is refused.
    return hasMeaningfulCharacter(artist) && hasMeaningfulCharacter(title);
}

}  // namespace tavelo
