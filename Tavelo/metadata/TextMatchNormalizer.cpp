/*
 * Reduces song texts to comparable forms and recognises the parts of them that are not the title
 * itself. Normalising joins acronyms, folds diacritics and collapses whitespace; the match key
 * builds on that by lowercasing and dropping articles. Separately, trailing brackets and dash
 * suffixes are peeled off while they describe a version, and the edition marker is read from the
 * pieces removed. Plain ASCII takes shortcuts that must give the same result as the regular
 * expressions. The tables and compiled expressions are shared and constant.
 */
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <span>

namespace tavelo {

using text::Regex;

// Entries must be lower case, because the text is lowercased before it is searched for them.
const std::array<std::string_view, 40> TextMatchNormalizer::versionDescriptorWords = {
    "remaster", "re-master", "remastered", "radio edit", "radio version", "single version", "album version",
    "original version", "original mix", "clean version", "clean edit", "extended", "deluxe", "expanded",
    "acoustic", "unplugged", "demo", "remix", "re-mix", "rework", "dub", "live", "en vivo", "mono", "stereo",
    "edit", "edited version", "instrumental", "karaoke", "bonus track", "re-recorded", "rerecorded",
    "anniversary", "session", "sessions", "take", "version", "mix", "cut", "master",
};

// Order is priority: the first marker found is the one reported.
const std::array<std::string_view, 14> TextMatchNormalizer::editionMarkers = {
    "live", "remaster", "radio edit", "acoustic", "unplugged", "remix", "demo",
    "extended", "deluxe", "clean", "instrumental", "mono", "single version", "album version",
};

// Compared with the whole text, so "Radio" is rejected while "Radio Ga Ga" passes.
const std::array<std::string_view, 12> TextMatchNormalizer::placeholderValues = {
    "true", "false", "null", "nil", "undefined", "n/a", "none", "test", "0", "1", "-", "radio",
};

// Found anywhere in the text, even inside a longer word, unlike the placeholders above.
const std::array<std::string_view, 18> TextMatchNormalizer::junkFragments = {
    "www.", "http", ".com", ".pl", ".fm", ".org", "reklama", "adbreak", "jingle", "news", "wiadomosci",
    "promo", "unknown artist", "unknown title", "no artist", "no title", "stream title", "untitled",
};

const std::array<std::string_view, 12> TextMatchNormalizer::radioPhrases = {
    "live radio", "radio live", "online radio", "radio online", "internet radio", "radio internet",
    "radio station", "station radio", "listen live", "listen online", "playing now", "now playing",
};

namespace {

const Regex& whitespaceRuns() {
    static const Regex regex("\\s+");
    return regex;
}

const Regex& articles() {
    static const Regex regex("\\b(?:the|a|an)\\b");
    return regex;
}

// Matches 1900 to 2099 as a whole word: "1999" counts, "1899" and "19995" do not.
const Regex& yearWord() {
    static const Regex regex("\\b(19|20)\\d{2}\\b");
    return regex;
}

// Takes only the last bracket, with the spaces before it, and allows no bracket inside. "Song
// (Live) (2011 Remaster)" therefore yields "2011 Remaster" first.
const Regex& bracketExpression() {
    static const Regex regex("\\s*[\\(\\[]([^\\(\\)\\[\\]]*)[\\)\\]]\\s*$");
    return regex;
}

// Whitespace is required on both sides, so the hyphen in "Re-mix" is no separator. The tail holds
// no further dash, which makes "A - B - Live" yield "Live".
const Regex& dashExpression() {
    static const Regex regex("\\s+[-\u2013\u2014]\\s+([^-\u2013\u2014]{1,40})\\s*$");
    return regex;
}

// "\b<word>\b" for each word of a table, compiled once.
template <std::size_t N>
std::vector<Regex> wholeWordExpressions(const std::array<std::string_view, N>& words) {
    std::vector<Regex> out;
    out.reserve(N);
    for (auto word : words) out.emplace_back("\\b" + Regex::escapedPattern(word) + "\\b");
    return out;
}

// Printable ASCII: nothing to fold, and the only whitespace is the space, so
// runs of it can be collapsed without a regular expression.
bool isPrintableAscii(std::string_view text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool isAscii(std::string_view text) {
    // Read as unsigned, because a signed char could never exceed 0x7F and every text would pass.
    for (const unsigned char c : text)
        if (c > 0x7F) return false;
    return true;
}

// Runs of spaces made one, spaces at both ends removed.
std::string collapsedSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        if (c == ' ') {
            // A space is only noted here and written before the next character, so leading and
            // trailing ones vanish: "  a  b " gives "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

// Has to agree with the word boundaries of the article expression, or the two paths would produce
// different keys.
bool isAsciiWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// matchKey for plain ASCII: the same steps without regular expressions.
std::string plainAsciiMatchKey(std::string_view source) {
    std::string lower = collapsedSpaces(source);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Both words would otherwise be dropped as articles, leaving an empty key.
    if (lower == "the the") return lower;
    std::string withoutArticles;
    withoutArticles.reserve(lower.size());
    std::size_t i = 0;
    while (i < lower.size()) {
        if (!isAsciiWordCharacter(lower[i])) {
            withoutArticles.push_back(lower[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < lower.size() && isAsciiWordCharacter(lower[end])) ++end;
        const std::string_view word(lower.data() + i, end - i);
        // Only whole words are compared, so "theme" keeps its first letters. "The Man in a Van"
        // becomes "man in van", and "a-ha" becomes "-ha", as on the regular expression path.
        if (word == "the" || word == "a" || word == "an") {
            withoutArticles.push_back(' ');
        } else {
            withoutArticles.append(word);
        }
        i = end;
    }
    return collapsedSpaces(withoutArticles);
}

}  // namespace

// Needs at least two single letters joined by periods: "R.E.M." matches, "Mr. X" does not.
const Regex& TextMatchNormalizer::acronymExpression() {
    static const Regex regex("(?i)\\b(?:[a-z]\\.)+[a-z]\\.?");
    return regex;
}

std::string TextMatchNormalizer::normalize(std::string_view input) {
    std::string_view source = boundedMatchText(input);
    std::string withoutDots;
    // Offset up to which the source has been taken over; the text between matches is copied
    // unchanged, and without a match the whole source is appended below.
    std::size_t copied = 0;
    // An acronym needs a period.
    if (source.find('.') != std::string_view::npos) {
        for (const auto& match : acronymExpression().allMatches(source)) {
            withoutDots.append(source.substr(copied, match.begin() - copied));
            for (char c : match.text())
                if (c != '.') withoutDots.push_back(c);
            copied = match.end();
        }
    }
    withoutDots.append(source.substr(copied));

    std::string folded = isAscii(withoutDots) ? std::move(withoutDots) : text::foldingDiacritics(withoutDots);
    // Tabs, control characters and letters that folding leaves outside ASCII go on to the regular
    // expression.
    if (isPrintableAscii(folded)) return collapsedSpaces(folded);
    std::string spaced = whitespaceRuns().replacingAll(folded, " ");
    return std::string(text::trimmed(spaced));
}

// Lowercasing comes before the article step, whose expression knows only lower case. "The R.E.M."
// gives "rem".
std::string TextMatchNormalizer::matchKey(std::string_view input) {
    std::string normalized = normalize(input);
    if (isPrintableAscii(normalized)) return plainAsciiMatchKey(normalized);
    std::string lower = text::lowercased(normalized);
    if (lower == "the the") return lower;
    std::string withoutArticles = articles().replacingAll(lower, " ");
    std::string spaced = whitespaceRuns().replacingAll(withoutArticles, " ");
    return std::string(text::trimmed(spaced));
}

// One descriptive word or year is enough, so "Live at Wembley" qualifies. "Alive" contains "live"
// but fails the whole-word test.
bool TextMatchNormalizer::isVersionDescriptor(std::string_view input) {
    std::string lower = text::lowercased(input);
    std::string_view candidate = text::trimmedWhitespace(lower);
    if (candidate.empty()) return false;
    // Every year the expression accepts contains one of these pairs, so other texts skip it.
    const bool mayHoldYear =
        candidate.find("19") != std::string_view::npos || candidate.find("20") != std::string_view::npos;
    if (mayHoldYear && yearWord().contains(candidate)) return true;
    // Compiled in table order, so the same index serves both the table and the expressions.
    static const std::vector<Regex> words = wholeWordExpressions(versionDescriptorWords);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A word that is not even a substring cannot stand there as a whole word.
        if (candidate.find(versionDescriptorWords[i]) == std::string_view::npos) continue;
        if (words[i].contains(candidate)) return true;
    }
    return false;
}

// Works from the end inwards and lists the pieces in that order: "Song (Live) - 2011 Remaster"
// first loses "2011 Remaster", then "Live", and leaves "Song".
TextMatchNormalizer::Stripped TextMatchNormalizer::strippingTrailingDescriptors(std::string_view input) {
    // An overlong text is no real title; it is left as it is rather than searched.
    if (input.size() > maxMatchedTextBytes) return {std::string(input), {}};

    std::string t(text::trimmed(input));
    std::vector<std::string> removed;
    // Both expressions need a closing bracket or a dash; most titles have neither.
    const bool mayEndInDescriptor = t.find_first_of(")]-") != std::string::npos ||
                                    t.find("\u2013") != std::string::npos || t.find("\u2014") != std::string::npos;
    if (!mayEndInDescriptor) return {std::move(t), {}};
    auto cutAt = [&](std::size_t position) {
        // The shortened text is copied into a new string before t is replaced, because the view
        // points into t.
        t = std::string(text::trimmed(std::string_view(t).substr(0, position)));
        return !t.empty();
    };
    while (true) {
        // The bracket expression needs a closing bracket at the very end.
        const bool mayEndInBracket = !t.empty() && (t.back() == ')' || t.back() == ']');
        if (auto bracket = mayEndInBracket ? bracketExpression().firstMatch(t) : std::nullopt) {
            auto inner = bracket->group(1);
            if (inner && isVersionDescriptor(*inner)) {
                removed.push_back(*inner);
                // If nothing would remain, as with "(Live)", the input is returned whole and no
                // piece is reported.
                if (!cutAt(bracket->begin())) return {std::string(input), {}};
                continue;
            }
        }
        // Also reached when the final bracket is no descriptor: in "Song - Live (Part 2)" the
        // bracket stays, but the dash tail contains "live" and is cut as a whole.
        auto dash = dashExpression().firstMatch(t);
        if (!dash) break;
        auto inner = dash->group(1);
        if (!inner || !isVersionDescriptor(*inner)) break;
        removed.push_back(*inner);
        if (!cutAt(dash->begin())) return {std::string(input), {}};
    }
    return {std::move(t), std::move(removed)};
}

std::optional<std::string> TextMatchNormalizer::editionMarker(std::optional<std::string_view> input) {
    if (!input) return std::nullopt;
    auto stripped = strippingTrailingDescriptors(*input);
    if (stripped.removed.empty()) return std::nullopt;
    std::string joined;
    for (const auto& piece : stripped.removed) {
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
    }
    std::string lower = text::lowercased(joined);
    static const std::vector<Regex> markers = wholeWordExpressions(editionMarkers);
    // The table decides, not the position in the title: "Song (Acoustic) [Live]" reports "live". A
    // removed piece without a marker, such as "(2011)", reports nothing.
    for (std::size_t i = 0; i < markers.size(); ++i)
        if (markers[i].contains(lower)) return std::string(editionMarkers[i]);
    return std::nullopt;
}

bool TextMatchNormalizer::isJunkText(std::string_view input) {
    // Counts visible characters, not bytes. Empty text is junk, and so is a two-character one such
    // as "U2".
    if (text::graphemeCount(input) <= 2) return true;
    // Composed, so a fragment never matches the base letter of an accented one.
    std::string lower = text::nfc(text::lowercased(input));
    for (auto value : placeholderValues)
        if (lower == value) return true;
    return text::containsAny(lower, junkFragments) || text::containsAny(lower, radioPhrases);
}

}  // namespace tavelo
