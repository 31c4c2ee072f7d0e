#pragma once

// Extended grapheme clusters: the user-perceived characters of a text.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::text {

// Calls `visit` with each cluster in order, as a piece of `text`.
void forEachGraphemeCluster(std::string_view text, const std::function<void(std::string_view)>& visit);

std::vector<std::string> graphemeClusters(std::string_view text);

std::size_t graphemeCount(std::string_view text);

// The first `count` clusters of the text (all of it when it has fewer).
std::string prefixGraphemes(std::string_view text, std::size_t count);

// The last cluster boundary at or before `offset` (a byte offset; 0 when none).
std::size_t graphemeBoundaryAtOrBefore(std::string_view text, std::size_t offset);

// Properties of one character (a cluster), read from its first code point: a
// letter has the Alphabetic property, a number a numeric type, whitespace the
// White_Space property (line breaks included).
bool isLetterCharacter(std::string_view character);
bool isNumberCharacter(std::string_view character);
bool isWhitespaceCharacter(std::string_view character);

// Levenshtein distance over grapheme clusters: insertion, deletion and substitution
// cost 1; canonically equivalent clusters are equal. Takes time proportional to the
// product of the two lengths, so callers bound what they pass in.
std::size_t graphemeEditDistance(std::string_view a, std::string_view b);

}  // namespace tavelo::text
