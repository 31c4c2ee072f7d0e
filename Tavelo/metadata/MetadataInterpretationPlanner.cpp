/*
 * Builds the ordered guesses at which artist and title an announcement names. plan() trims both
 * texts, puts readings that remove the station's name first, then the pair as received, then the
 * swapped, joined or reoriented forms. Repeated pairs are dropped, and a hint may lift one reading
 * to the front. The station readings compare names through nameKey() and cut the remaining text
 * with splitArtistTitle(). No state is kept between calls.
 */
#include "Tavelo/metadata/MetadataInterpretationPlanner.h"

#include "Tavelo/model/BroadcastMetadataFilter.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <algorithm>

namespace tavelo {

using Kind = MetadataInterpretation::Kind;

namespace {

// Must stay in the order of the Kind enum: rawValue() indexes this table by the enum value, and
// kindFromRawValue() casts the position back. Changing a text makes hints stored under the old one
// unreadable.
constexpr std::array<std::string_view, 5> kRawValues = {"asParsed", "stationNested", "reorientedBy", "swapped",
                                                        "unsplit"};

// Missing and blank texts both come back as none, so plan() only has to test for presence. The cut
// comes before the trim.
std::optional<std::string> trimmedPresent(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto t = text::trimmed(text::truncatedToBytes(*text, maxMatchedTextBytes));
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Decodes one code point starting at i (advancing i); ill-formed bytes count as one.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as one byte, which keeps the loop below
    // inside the view.
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    // Each following byte adds six bits: E2 80 93 starts as 2, becomes 0x80, then 0x2013, the en
    // dash.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += len;
    return cp;
}

bool isStationTrimCharacter(char32_t c) {
    return c == U' ' || c == U':' || c == U'|' || c == U'-' || c == U'\u2013' || c == U'\u2014';
}

// Returns a view into the caller's text, so it must not outlive it. Punctuation between words
// stays: ": Adele - Hello |" gives "Adele - Hello".
std::string_view trimStationPunctuation(std::string_view s) {
    // Leading.
    for (;;) {
        if (s.empty()) break;
        std::size_t i = 0;
        const char32_t c = nextCodePoint(s, i);
        if (!isStationTrimCharacter(c)) break;
        s.remove_prefix(i);
    }
    // Trailing: step back to the start of the last code point.
    for (;;) {
        if (s.empty()) break;
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t i = start;
        const char32_t c = nextCodePoint(s, i);
        if (!isStationTrimCharacter(c)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace

std::string_view MetadataInterpretation::rawValue(Kind kind) { return kRawValues[static_cast<std::size_t>(kind)]; }

std::optional<MetadataInterpretation::Kind> MetadataInterpretation::kindFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i)
        if (kRawValues[i] == raw) return static_cast<Kind>(i);
    return std::nullopt;
}

// Tried in this order, so " - " wins even when " / " stands earlier in the text. The spaces belong
// to the separators and keep names such as "AC/DC" or "Jay-Z" whole.
const std::array<std::string_view, 5> MetadataInterpretationPlanner::artistTitleSeparators = {
    " - ", " \u2013 ", " \u2014 ", " / ", " | "};

std::string MetadataInterpretationPlanner::nameKey(std::string_view text) {
    return BroadcastMetadataFilter::spacedKey(text::truncatedToBytes(text, maxMatchedTextBytes));
}

std::set<std::string> MetadataInterpretationPlanner::nameTokens(std::string_view text) {
    std::set<std::string> tokens;
    const std::string key = nameKey(text);
    std::size_t i = 0;
    while (i < key.size()) {
        // The last word has no space after it; taking the key's size instead of npos ends both the
        // word and the loop.
        const std::size_t space = std::min(key.find(' ', i), key.size());
        if (space > i) tokens.emplace(key.substr(i, space - i));
        i = space + 1;
    }
    return tokens;
}

bool MetadataInterpretationPlanner::artistMatchesStation(std::string_view artist,
                                                         std::optional<std::string_view> stationName) {
    if (!stationName) return false;
    const auto a = nameTokens(artist);
    const auto s = nameTokens(*stationName);
    // An empty set is included in every other, so without this test a name that leaves no words
    // would match any station.
    if (a.empty() || s.empty()) return false;
    // One name's words must all occur in the other's, in any order: "Nova" matches "Radio Nova".
    // std::includes needs sorted ranges, which std::set provides.
    return std::includes(a.begin(), a.end(), s.begin(), s.end()) ||
           std::includes(s.begin(), s.end(), a.begin(), a.end());
}

std::optional<std::pair<std::string, std::string>> MetadataInterpretationPlanner::splitArtistTitle(
    std::string_view text) {
    for (const auto separator : artistTitleSeparators) {
        // Empty parts are left out: skip separators at the very start.
        std::size_t from = 0;
        std::size_t at = std::string_view::npos;
        for (;;) {
            at = text.find(separator, from);
            if (at != 0) break;
            // Runs once at most, since the next search starts past position 0. " - Adele - Hello"
            // is searched again from 3, finds the separator at 8 and yields "Adele" and "Hello".
            from = separator.size();
        }
        if (at == std::string_view::npos) continue;
        const std::size_t firstStart = from;
        const auto first = text::trimmedSpacesAndTabs(text.substr(firstStart, at - firstStart));
        auto rest = text.substr(at + separator.size());
        // A separator right after the first (an empty part) is skipped as well.
        while (rest.substr(0, separator.size()) == separator) rest.remove_prefix(separator.size());
        const auto second = text::trimmedSpacesAndTabs(rest);
        // Only the first usable separator cuts, so "A - B - C" becomes "A" and "B - C". If either
        // side is blank, the next separator is tried.
        if (!first.empty() && !second.empty()) return std::pair{std::string(first), std::string(second)};
    }
    return std::nullopt;
}

std::optional<std::string> MetadataInterpretationPlanner::remainderAfterStationName(std::string_view title,
                                                                                   std::string_view stationName) {
    const std::string station = nameKey(stationName);
    // A leading word made only of punctuation could also have an empty key and would then pass for
    // the station's name.
    if (station.empty()) return std::nullopt;
    const std::size_t stationLength = text::graphemeCount(station);
    title = text::truncatedToBytes(title, maxMatchedTextBytes);

    // Words at whitespace, with their byte ranges.
    struct Word {
        std::size_t begin, end;
    };
    std::vector<Word> words;
    {
        constexpr std::size_t none = std::string::npos;  // not in a word
        std::size_t i = 0;
        std::size_t start = none;
        while (i < title.size()) {
            const std::size_t at = i;
            const char32_t c = nextCodePoint(title, i);
            if (text::isWhitespaceOrNewline(c)) {
                if (start != none) words.push_back({start, at});
                start = none;
            } else if (start == none) {
                start = at;
            }
        }
        if (start != none) words.push_back({start, title.size()});
    }

    std::string prefix;
    // Grows a prefix word by word until its key equals the station's. For station "Radio Nova" and
    // title "RADIO NOVA: Adele - Hello", the second word completes the match and "Adele - Hello"
    // remains.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!prefix.empty()) prefix += ' ';
        prefix += title.substr(words[i].begin, words[i].end - words[i].begin);
        const std::string key = nameKey(prefix);
        if (key == station) {
            if (i + 1 >= words.size()) return std::nullopt;
            // Cut from the title itself, not from the key, so case, accents and separators survive
            // for splitArtistTitle().
            const auto rest = trimStationPunctuation(title.substr(words[i + 1].begin));
            if (rest.empty()) return std::nullopt;
            return std::string(rest);
        }
        if (text::graphemeCount(key) > stationLength) return std::nullopt;
        // Gives up after the sixth word.
        if (i == 5) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<MetadataInterpretation> MetadataInterpretationPlanner::plan(std::optional<std::string_view> artist,
                                                                        std::optional<std::string_view> title,
                                                                        std::optional<std::string_view> stationName,
                                                                        std::optional<Kind> hint) {
    const auto a = trimmedPresent(artist);
    const auto t = trimmedPresent(title);
    if (!a && !t) return {};

    std::vector<MetadataInterpretation> list;
    if (a && t && artistMatchesStation(*a, stationName)) {
        if (auto split = splitArtistTitle(*t)) list.push_back({Kind::stationNested, split->first, split->second});
    }
    if (t && stationName) {
        if (auto rest = remainderAfterStationName(*t, *stationName)) {
            if (auto split = splitArtistTitle(*rest)) list.push_back({Kind::stationNested, split->first, split->second});
        }
    }
    // Added whenever either text is present, so the list is never empty from here on.
    list.push_back({Kind::asParsed, a, t});
    if (a && t) {
        list.push_back({Kind::swapped, t, a});
        // The joined text is searched as a title without an artist, for names that were divided in
        // the wrong place.
        list.push_back({Kind::unsplit, std::nullopt, *a + " " + *t});
    } else if (t) {
        if (auto byForm = BroadcastMetadataFilter::splitTitleByArtist(*t))
            list.push_back({Kind::reorientedBy, byForm->artist, byForm->title});
    }

    std::set<std::string> seen;
    std::vector<MetadataInterpretation> unique;
    for (auto& candidate : list) {
        // The first reading of a pair keeps its kind. With equal artist and title, the swapped
        // reading repeats asParsed and is dropped.
        std::string key = candidate.artist.value_or("") + "|" + candidate.title.value_or("");
        if (seen.insert(std::move(key)).second) unique.push_back(std::move(candidate));
    }

    if (hint) {
        const auto it = std::find_if(unique.begin(), unique.end(), [&](const auto& c) { return c.kind == *hint; });
        // Rotating keeps the other readings in order: stationNested, asParsed, swapped with the
        // hint swapped becomes swapped, stationNested, asParsed. A hint that matches no reading
        // changes nothing.
        if (it != unique.end() && it != unique.begin()) std::rotate(unique.begin(), it, it + 1);
    }
    return unique;
}

}  // namespace tavelo
