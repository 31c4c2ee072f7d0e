/*
 * Orders and searches text by ICU collation rules for a locale. The comparator class owns a
 * collator with numeric ordering, and the standard comparison keeps one such comparator per
 * thread. The case-insensitive functions use a separate per-thread cache of collators keyed by
 * locale, without turning on numeric ordering. When a comparison fails in ICU, or no cached
 * collator could be made, ordering falls back to plain byte order.
 */
#include "Platform/text/LocalizedComparator.h"

#include "Platform/text/IcuString.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/locid.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <stdexcept>

namespace tavelo::text {

struct LocalizedComparator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

namespace {
// The POSIX replacement applies just to the default locale; one the caller names is used as given.
icu::Locale chosenLocale(std::string_view localeId) {
    if (!localeId.empty()) return icu::Locale(std::string(localeId).c_str());
    const icu::Locale& fallback = icu::Locale::getDefault();
    // "C" and POSIX map to en_US_POSIX, whose ordering is code point order.
    if (std::strcmp(fallback.getVariant(), "POSIX") == 0 || std::strcmp(fallback.getName(), "en_US_POSIX") == 0)
        return icu::Locale::getRoot();
    return fallback;
}

// ICU lengths are 32-bit, so longer text is compared by its first INT32_MAX bytes.
icu::StringPiece piece(std::string_view text) {
    return {text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))};
}
}  // namespace

LocalizedComparator::LocalizedComparator(std::string_view localeId) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(chosenLocale(localeId), status));
    if (U_FAILURE(status) || !impl_->collator) throw std::runtime_error("ICU collator unavailable");
    // Runs of digits then compare as numbers, where plain collation would put "10" before "2" by
    // its first digit.
    impl_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collator refused numeric ordering");
}

LocalizedComparator::LocalizedComparator(const LocalizedComparator& other) : impl_(std::make_unique<Impl>()) {
    impl_->collator.reset(other.impl_->collator->clone());
    if (!impl_->collator) throw std::bad_alloc();
}

LocalizedComparator& LocalizedComparator::operator=(const LocalizedComparator& other) {
    // Copies into a temporary and moves it in, so if cloning throws, this comparator keeps its old
    // collator.
    if (this != &other) *this = LocalizedComparator(other);
    return *this;
}

LocalizedComparator::~LocalizedComparator() = default;
LocalizedComparator::LocalizedComparator(LocalizedComparator&&) noexcept = default;
LocalizedComparator& LocalizedComparator::operator=(LocalizedComparator&&) noexcept = default;

int LocalizedComparator::compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = impl_->collator->compareUTF8(piece(a), piece(b), status);
    // Falls back to byte order so that callers who sort still get an answer.
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // Built on the thread's first call, so it keeps the default locale of that moment even if the
    // default changes later.
    thread_local LocalizedComparator comparator;
    return comparator.compare(a, b);
}

namespace {

// One case-insensitive collator per locale and thread (collators are not thread-safe).
icu::RuleBasedCollator* caseInsensitiveCollator(std::string_view localeId) {
    // The transparent std::less<> lets find take a string_view without building a string.
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> collators;
    auto it = collators.find(localeId);
    if (it == collators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(chosenLocale(localeId), status));
        if (U_FAILURE(status)) collator.reset();
        // Secondary strength ignores case but keeps accents: "Résumé" equals "résumé" but not
        // "resume".
        if (collator) collator->setStrength(icu::Collator::SECONDARY);
        // A failed creation is stored as null, so the thread does not retry it and callers keep
        // using their byte-wise fallback.
        it = collators.emplace(std::string(localeId), std::move(collator)).first;
    }
    // StringSearch needs a rule-based collator; a null entry or another collator type gives null
    // here. The map keeps ownership.
    return dynamic_cast<icu::RuleBasedCollator*>(it->second.get());
}

}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view localeId) {
    icu::Collator* collator = caseInsensitiveCollator(localeId);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator ? collator->compareUTF8(piece(a), piece(b), status) : (a < b ? UCOL_LESS : a == b ? UCOL_EQUAL : UCOL_GREATER);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part, std::string_view localeId) {
    if (part.empty() || text.empty()) return false;
    icu::RuleBasedCollator* collator = caseInsensitiveCollator(localeId);
    // Without a collator the search is an exact, case-sensitive byte search.
    if (!collator) return text.find(part) != std::string_view::npos;
    const icu::UnicodeString pattern = detail::toIcu(part);
    const icu::UnicodeString target = detail::toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    // The null argument is the break iterator: matches are not limited to word or character
    // boundaries. The collator stays owned by the thread's cache.
    icu::StringSearch search(pattern, target, collator, nullptr, status);
    if (U_FAILURE(status)) return false;
    const int32_t position = search.first(status);
    return U_SUCCESS(status) && position != USEARCH_DONE;
}

}  // namespace tavelo::text
