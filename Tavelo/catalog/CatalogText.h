#pragma once

#include "Tavelo/model/Uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::catalog {

// Replaces the fifteen letters the catalog's tokenizer keeps apart from their base
// letter (ł, đ, ø, ð, ß, æ, œ, þ and their capitals); everything else is copied.
std::string foldSpecialLetters(std::string_view text);

// The text as the catalog indexes and orders it: special letters folded, lower-cased.
std::string foldedForIndex(std::string_view text);

// A full-text match expression: every run of letters, marks and digits of the
// folded, lower-cased text as a quoted prefix term, all required. Empty when the
// text has no such run. Quotes and operators of the input never survive.
std::string ftsQuery(std::string_view text);

// Trimmed and upper-cased, or nothing when empty.
std::optional<std::string> normalizedCountryCode(const std::optional<std::string>& code);

// The words of a tags or language column: split at white space, trimmed of the
// tag punctuation, lower-cased, empty pieces dropped.
std::vector<std::string> splitTagWords(std::string_view text);
// Trimmed of white space and the tag punctuation, lower-cased.
std::string cleanedTag(std::string_view tag);
// Filler words, generic words and language names never offered as tags.
bool isBlockedTagWord(std::string_view word);
// The rules a ranked or counted tag must pass besides its counts.
bool isOfferableTagWord(std::string_view word);

// The station identifier of a catalog row: the text as a UUID when it is one,
// else an identifier derived from the text, the same on every read.
Uuid stationIdentifier(std::string_view text);

// The lower-case text form look-ups bind.
std::string lowercaseUuidText(const Uuid& id);

}  // namespace tavelo::catalog
