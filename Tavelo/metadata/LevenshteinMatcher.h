#pragma once

#include "Tavelo/metadata/StringMatcherProtocol.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavelo {

// Matches by token containment first, then by edit-distance similarity of the
// match keys against `threshold`. Lengths and distances count user-perceived
// characters; canonically equivalent characters are equal.
struct LevenshteinMatcher final : StringMatcherProtocol {
    double threshold = 0.5;

    LevenshteinMatcher() = default;
    explicit LevenshteinMatcher(double threshold) : threshold(threshold) {}

    bool isMatch(std::string_view a, std::optional<std::string_view> b) const override;
    double similarity(std::string_view a, std::string_view b) const override;

    static bool tokensContained(std::string_view a, std::string_view b);
    // Runs of letters and numbers, in order, duplicates kept.
    static std::vector<std::string> tokens(std::string_view text);
    static std::size_t editDistance(std::string_view a, std::string_view b);
};

}  // namespace tavelo
