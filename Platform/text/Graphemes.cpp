/*
 * Splits UTF-8 text into user-perceived characters with ICU's character break iterator, and builds
 * counting, prefixes, boundary lookup and edit distance on that. ASCII text without a carriage
 * return skips ICU, since each byte is then a cluster. Other text is read in place, so ICU's
 * positions are byte offsets into the caller's view. The break iterator is shared by all calls on
 * a thread, and each use must give it its text first.
 */
#include "Platform/text/Graphemes.h"

#include "Platform/text/IcuString.h"
#include "Platform/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace tavelo::text {

namespace {

// A character break iterator per thread: creating one is costly, using one is not thread-safe.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
        return it;
    }();
    return *iterator;
}

// Plain ASCII without a carriage return has one cluster per byte (CR LF is one cluster).
bool oneClusterPerByte(std::string_view text) {
    return detail::isAscii(text) && text.find('\r') == std::string_view::npos;
}

// Passes each cluster to visit as a view into text. If ICU cannot open or accept the text, nothing
// is visited. The visitor must not start another ICU-backed walk on the same thread, because that
// would move the shared iterator under this loop.
template <typename Visit>
void eachCluster(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    if (oneClusterPerByte(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) visit(text.substr(i, 1));
        return;
    }
    auto ut = detail::openUtf8(text);
    if (!ut) return;
    icu::BreakIterator& it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    // The iterator keeps referring to the caller's bytes after this function returns, which is why
    // no code may move it before calling setText again.
    it.setText(ut.get(), status);
    if (U_FAILURE(status)) return;
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
        visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

// Gives a negative value for empty or ill-formed input, which the property tests below turn into
// false. Four bytes suffice, as no UTF-8 code point is longer.
UChar32 firstCodePoint(std::string_view character) {
    if (character.empty()) return -1;
    const auto* s = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(std::min<std::size_t>(character.size(), 4)), c);
    return c;
}

}  // namespace

bool isLetterCharacter(std::string_view character) {
    UChar32 c = firstCodePoint(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumberCharacter(std::string_view character) {
    UChar32 c = firstCodePoint(character);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespaceCharacter(std::string_view character) {
    UChar32 c = firstCodePoint(character);
    return c >= 0 && u_isUWhiteSpace(c);
}

void forEachGraphemeCluster(std::string_view text, const std::function<void(std::string_view)>& visit) {
    eachCluster(text, visit);
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> out;
    eachCluster(text, [&](std::string_view cluster) { out.emplace_back(cluster); });
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    // Also covers empty text, which counts as 0.
    if (oneClusterPerByte(text)) return text.size();
    std::size_t count = 0;
    eachCluster(text, [&](std::string_view) { ++count; });
    return count;
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    if (oneClusterPerByte(text)) return std::string(text.substr(0, count));
    std::size_t seen = 0, end = 0;
    eachCluster(text, [&](std::string_view cluster) {
        // The walk cannot be stopped early, so clusters past the limit are merely ignored. A count
        // of 0 leaves end at 0 and gives an empty string.
        if (seen == count) return;
        ++seen;
        // Clusters are views into text, so pointer subtraction gives the byte offset of their end.
        // For "e" plus a two-byte combining accent, the first cluster ends at 3.
        end = static_cast<std::size_t>(cluster.data() + cluster.size() - text.data());
    });
    return std::string(text.substr(0, end));
}

std::size_t graphemeBoundaryAtOrBefore(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    if (oneClusterPerByte(text)) return offset;
    auto ut = detail::openUtf8(text);
    if (!ut) return 0;
    icu::BreakIterator& it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    it.setText(ut.get(), status);
    if (U_FAILURE(status)) return 0;
    auto position = static_cast<int32_t>(std::min<std::size_t>(offset, INT32_MAX - 1));
    // In "a\r\nb", offset 2 falls inside the CR LF cluster, so the answer is 1; offset 3 is a
    // boundary and comes back unchanged.
    if (it.isBoundary(position)) return static_cast<std::size_t>(position);
    int32_t previous = it.preceding(position);
    return previous == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(previous);
}

std::size_t graphemeEditDistance(std::string_view a, std::string_view b) {
    // Clusters become small integers, equal exactly when canonically equivalent, so
    // the table compares integers.
    std::vector<int> left;
    std::vector<int> right;
    // Byte values serve as ids only when both texts take this path; mixed with interned ids they
    // would not be comparable.
    if (oneClusterPerByte(a) && oneClusterPerByte(b)) {
        left.assign(a.begin(), a.end());
        right.assign(b.begin(), b.end());
    } else {
        std::unordered_map<std::string, int> ids;
        auto intern = [&](std::vector<int>& out) {
            return [&](std::string_view cluster) {
                // Both texts share one id map, so equal clusters get the same number on either
                // side. A new cluster gets the map's size before insertion: 0, 1, 2 and so on.
                auto [entry, inserted] = ids.try_emplace(nfc(cluster), static_cast<int>(ids.size()));
                out.push_back(entry->second);
            };
        };
        eachCluster(a, intern(left));
        eachCluster(b, intern(right));
    }
    if (left.empty()) return right.size();
    if (right.empty()) return left.size();

    // One row replaces the full table: row[j] is the distance from the clusters of left handled so
    // far to the first j of right. It starts as 0, 1, 2..., the cost of inserting j clusters.
    std::vector<std::size_t> row(right.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Holds the previous row's value at j, which the loop is about to overwrite. For "ab"
        // against "b" the row goes [0,1], [1,1], [2,1], giving 1.
        std::size_t diagonal = row[0];
        row[0] = i + 1;
        for (std::size_t j = 0; j < right.size(); ++j) {
            std::size_t above = row[j + 1];
            row[j + 1] = left[i] == right[j] ? diagonal : 1 + std::min({row[j], above, diagonal});
            diagonal = above;
        }
    }
    return row.back();
}

}  // namespace tavelo::text
