#pragma once

#include <optional>
#include <string>

namespace tavelo {

// Whether two artist/title pairs name the same song: equal artists (canonical
// equivalence, case and spaces count) and equal titles, or, with L the longer
// title in user-perceived characters, titles at edit distance ≤ 2 when
// 11 ≤ L ≤ 19 and ≤ L / 10 when L ≥ 20. Titles of at most 10 characters must
// be equal. Used by automatic recognition, manual tracking, the history
// recorder and the stream-metadata intake.
bool isSameSong(const std::string& artistA, const std::string& titleA, const std::string& artistB,
                const std::string& titleB);

// The same with absent texts: two absent values are equal, absent and present are not.
bool isSameSong(const std::optional<std::string>& artistA, const std::optional<std::string>& titleA,
                const std::optional<std::string>& artistB, const std::optional<std::string>& titleB);

}  // namespace tavelo
