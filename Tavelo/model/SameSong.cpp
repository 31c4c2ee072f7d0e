/*
 * Decides whether two artist/title pairs mean the same song: artists must match exactly, while
 * longer titles may differ by a few edits.
 */
#include "Tavelo/model/SameSong.h"

#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <algorithm>

namespace tavelo {

namespace {
bool sameText(const std::string& a, const std::string& b) { return a == b || text::canonicallyEqual(a, b); }
}  // namespace

bool isSameSong(const std::string& artistA, const std::string& titleA, const std::string& artistB,
                const std::string& titleB) {
    if (!sameText(artistA, artistB)) return false;
    if (sameText(titleA, titleB)) return true;
    const std::size_t longer = std::max(text::graphemeCount(titleA), text::graphemeCount(titleB));
    if (longer <= 10) return false;
    // The first branch lifts lengths 11 to 19 from the 1 that division would give to 2; 20 also
    // gives 2, and 35 gives 3.
    const std::size_t limit = longer < 20 ? 2 : longer / 10;
    return text::graphemeEditDistance(titleA, titleB) <= limit;
}

bool isSameSong(const std::optional<std::string>& artistA, const std::optional<std::string>& titleA,
                const std::optional<std::string>& artistB, const std::optional<std::string>& titleB) {
    if (artistA.has_value() != artistB.has_value() || titleA.has_value() != titleB.has_value()) return false;
    if (artistA && !sameText(*artistA, *artistB)) return false;
    // Equal artists with both titles absent count as the same song.
    if (!titleA) return true;
    // Two absent artists both become empty text and so compare equal.
    return isSameSong(artistA.value_or(""), *titleA, artistB.value_or(""), *titleB);
}

}  // namespace tavelo
