/*
 * Decides whether two song texts mean the same, tolerating extra words and small spelling
 * differences. isMatch reduces both to match keys, accepts when the tokens of the shorter all
 * occur in the longer, and otherwise compares the similarity with the threshold.
 */
#include "Tavelo/metadata/LevenshteinMatcher.h"

#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <set>

namespace tavelo {

std::vector<std::string> LevenshteinMatcher::tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    text::forEachGraphemeCluster(text, [&](std::string_view cluster) {
        if (text::isLetterCharacter(cluster) || text::isNumberCharacter(cluster)) {
            current.append(cluster);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // token.
            current.clear();
        }
    });
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

bool LevenshteinMatcher::tokensContained(std::string_view a, std::string_view b) {
    auto tokensA = tokens(a);
    auto tokensB = tokens(b);
    if (tokensA.empty() || tokensB.empty()) return false;
    const bool aIsShorter = tokensA.size() <= tokensB.size();
    const auto& shorter = aIsShorter ? tokensA : tokensB;
    const auto& longer = aIsShorter ? tokensB : tokensA;

    std::string joined;
    for (const auto& token : shorter) joined += token;
    // Very short texts, such as "u2", would be contained in too many others.
    if (text::graphemeCount(joined) < 4) return false;

    // Tokens compare by canonical equivalence.
    std::set<std::string> available;
    for (const auto& token : longer) available.insert(text::nfc(token));
    // Order and repeats are ignored: one occurrence in the longer text serves every equal token of
    // the shorter.
    return std::all_of(shorter.begin(), shorter.end(),
                       [&](const std::string& token) { return available.count(text::nfc(token)) > 0; });
}

std::size_t LevenshteinMatcher::editDistance(std::string_view a, std::string_view b) {
    return text::graphemeEditDistance(a, b);
}

double LevenshteinMatcher::similarity(std::string_view a, std::string_view b) const {
    std::string keyA = TextMatchNormalizer::matchKey(a);
    std::string keyB = TextMatchNormalizer::matchKey(b);
    // Also prevents a division by zero below.
    if (keyA.empty() && keyB.empty()) return 1.0;
    std::size_t longest = std::max(text::graphemeCount(keyA), text::graphemeCount(keyB));
    // Keys "kitten" and "sitting" differ by 3 edits over 7 characters: 1 - 3/7 is about 0.57,
    // above the default threshold.
    return 1.0 - static_cast<double>(editDistance(keyA, keyB)) / static_cast<double>(longest);
}

bool LevenshteinMatcher::isMatch(std::string_view a, std::optional<std::string_view> b) const {
    // Needed before similarity, which would score two empty texts as 1.0.
    if (!b || b->empty()) return false;
    if (tokensContained(TextMatchNormalizer::matchKey(a), TextMatchNormalizer::matchKey(*b))) return true;
    return similarity(a, *b) >= threshold;
}

}  // namespace tavelo
