/*
 * Sorts out broadcast texts by reducing them to plain a-z and 0-9 keys and testing those for
 * station words, programme phrases and shape. The checks on an artist and title pair need both
 * values and combine several signs, because one alone also occurs in real songs. Splitting a "by"
 * text relies on the same keys to refuse halves too thin to be a title or an artist.
 */
#include "Tavelo/model/BroadcastMetadataFilter.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/Regex.h"
#include "Platform/text/Unicode.h"

#include <vector>

namespace tavelo {

// Searched for in a spacedKey() result, so entries must be lower case, without diacritics and with
// single spaces. A phrase inside a longer word counts too.
const std::array<std::string_view, 10> BroadcastMetadataFilter::programmePhrases = {
    "pion i poziom", "lista przebojow", "poranek", "popoludnie", "wieczor",
    "audycja",       "program",         "show",    "wiadomosci", "news",
};

namespace {

bool isKeyCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string foldedLower(std::string_view text) { return text::lowercased(text::foldingDiacritics(text)); }

// The words of a folded, lower-cased text: its runs of a-z and 0-9. Every other
// character, including any byte of a multi-byte sequence, separates words, which
// is what replacing "[^a-z0-9]+" does.
std::vector<std::string_view> keyWords(std::string_view folded) {
    // The words are views into the folded text, so callers keep that string in a named variable
    // while they use them.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < folded.size()) {
        while (i < folded.size() && !isKeyCharacter(folded[i])) ++i;
        std::size_t start = i;
        while (i < folded.size() && isKeyCharacter(folded[i])) ++i;
        // Separators at the end of the text leave i equal to start; the test keeps out an empty
        // word.
        if (i > start) words.push_back(folded.substr(start, i - start));
    }
    return words;
}

// " by " between words, in any case.
const text::Regex& byExpression() {
    // Whitespace is required on both sides, so neither "Baby" nor a text that begins with "By"
    // matches.
    static const text::Regex regex("\\s+\\bby\\b\\s+", {.caseInsensitive = true});
    return regex;
}

}  // namespace

std::string_view boundedMatchText(std::string_view text) { return text::truncatedToBytes(text, maxMatchedTextBytes); }

// Spacing and punctuation vanish, so "Radio-One 1" and "radio one1" share the key "radioone1".
// Text without any such characters gives an empty key, which callers must not take for a match.
std::string BroadcastMetadataFilter::compactKey(std::string_view input) {
    std::string key;
    for (char c : foldedLower(input))
        if (isKeyCharacter(c)) key.push_back(c);
    return key;
}

std::string BroadcastMetadataFilter::spacedKey(std::string_view input) {
    std::string folded = foldedLower(input);
    std::string key;
    for (auto word : keyWords(folded)) {
        if (!key.empty()) key.push_back(' ');
        key.append(word);
    }
    return key;
}

bool BroadcastMetadataFilter::looksLikeStationBranding(std::string_view input) {
    std::string folded = foldedLower(input);
    if (folded.find("radio") != std::string::npos) return true;
    // These count only as whole words, since "am" also sits inside words like "dream"; "radio"
    // above counts anywhere.
    for (auto word : keyWords(folded))
        if (word == "fm" || word == "am" || word == "station" || word == "online") return true;
    return false;
}

bool BroadcastMetadataFilter::isStationNameEcho(std::optional<std::string_view> artist,
                                                std::optional<std::string_view> title) {
    if (!artist || !title) return false;
    std::string artistKey = compactKey(*artist);
    // Two texts made only of other characters would both have empty keys and seem equal, hence the
    // first test.
    if (artistKey.empty() || artistKey != compactKey(*title)) return false;
    // Equal names are not enough, because a song can be named after its artist; one side must also
    // look like a station.
    return looksLikeStationBranding(*artist) || looksLikeStationBranding(*title);
}

bool BroadcastMetadataFilter::isProgrammeAnnouncement(std::optional<std::string_view> artist,
                                                      std::optional<std::string_view> title) {
    if (!artist || !title) return false;
    if (!looksLikeStationBranding(*artist)) return false;
    std::string key = spacedKey(*title);
    if (key.empty()) return false;
    // A dash or a "by" between words suggests that a song is named in the title, so both tests
    // come before the phrases, which could occur in a song's name.
    if (title->find(" - ") != std::string_view::npos) return false;
    if (byExpression().contains(boundedMatchText(*title))) return false;
    for (auto phrase : programmePhrases)
        if (key.find(phrase) != std::string::npos) return true;
    std::size_t words = keyWords(key).size();
    std::string_view trimmedTitle = text::trimmed(*title);
    // Without a known phrase, a short call such as "Good morning everyone!" still counts, up to
    // six words.
    return !trimmedTitle.empty() && trimmedTitle.back() == '!' && words <= 6;
}

bool BroadcastMetadataFilter::looksLikeArtistName(std::string_view input) {
    std::string_view name = text::trimmed(input);
    int longPieces = 0;
    std::string piece;
    auto finishPiece = [&] {
        // Measured on the key, so an initial such as "J." has length 1 and does not count. "J.
        // Example" therefore has one long piece and fails, while "Ann Example" has two.
        if (compactKey(piece).size() >= 2) ++longPieces;
        piece.clear();
    };
    text::forEachGraphemeCluster(name, [&](std::string_view character) {
        if (character == "/" || character == "&" || text::isWhitespaceCharacter(character)) {
            finishPiece();
        } else {
            piece.append(character);
        }
    });
    // The last piece has no separator after it.
    finishPiece();
    return longPieces >= 2;
}

std::optional<BroadcastMetadataFilter::TitleAndArtist> BroadcastMetadataFilter::splitTitleByArtist(
    std::string_view input) {
    std::string_view source = boundedMatchText(input);
    auto matches = byExpression().allMatches(source);
    if (matches.empty()) return std::nullopt;
    // The last "by" divides the text, so "Stand by Me by Ann Example" keeps "Stand by Me" as its
    // title.
    const auto& last = matches.back();
    std::string title(text::trimmed(source.substr(0, last.begin())));
    std::string artist(text::trimmed(source.substr(last.end())));
    if (compactKey(title).size() < 3) return std::nullopt;
    // Guards titles that merely contain the word: "Stand by Me" would give the artist "Me", a
    // single piece, and is left unsplit.
    if (!looksLikeArtistName(artist)) return std::nullopt;
    return TitleAndArtist{std::move(title), std::move(artist)};
}

}  // namespace tavelo
