#pragma once

// Text search as people expect it in a search field: case and diacritics do not
// count ("CAFE" and "cafe" find "Café").

#include <string>
#include <string_view>

namespace tavelo::text {

// The text with case folded and diacritics removed, in composed form. Two texts
// that search alike fold to the same bytes.
std::string searchFolded(std::string_view text);

// Whether `term` occurs in `text`, ignoring case and diacritics. An empty term
// occurs nowhere. Safe on any thread.
bool localizedStandardContains(std::string_view text, std::string_view term);

// Whether `term` begins a word of `text` (a run of letters, marks and digits) or
// the text itself, ignoring case and diacritics: "zur" begins a word of "Alpha
// Zürich", "rich" none. The term may run on over further words ("ole lounge").
// An empty term begins none. Safe on any thread.
bool localizedWordPrefixMatch(std::string_view text, std::string_view term);

}  // namespace tavelo::text
