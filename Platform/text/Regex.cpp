/*
 * Wraps ICU regular expressions for UTF-8 callers. A pattern is compiled once into a shared,
 * immutable record. Each search converts the text to UTF-16, borrows a matcher from a per-thread
 * cache, and translates match positions back to byte offsets in the caller's text. The converted
 * text must outlive the borrowed matcher, so every search declares it first. Match failures inside
 * ICU surface as no match, or as unchanged text when replacing.
 */
#include "Platform/text/Regex.h"

#include "Platform/text/IcuString.h"

#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace tavelo::text {

struct Regex::Compiled {
    std::string source;
    std::unique_ptr<icu::RegexPattern> pattern;
    std::size_t groupCount = 0;
    // Keys the per-thread matcher cache. A cached matcher can outlast its pattern, and a reused
    // key would hand it to a different one.
    std::uint64_t id = 0;  // never reused, unlike addresses
};

// Used by compile(), which passes on only a non-null record; the other methods dereference it
// unchecked.
Regex::Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

namespace {

// The searched text in UTF-16, which ICU's matcher reads fastest, with the byte
// offset in the caller's UTF-8 text of every UTF-16 position.
struct Subject {
    icu::UnicodeString utf16;
    // Otherwise there is one entry per UTF-16 unit plus one for the end. An "é" followed by an
    // emoji outside the BMP (2 + 4 bytes) gives 0, 2, 2, 6.
    std::vector<std::size_t> byteOffsets;  // empty when the text is ASCII: offsets are equal

    explicit Subject(std::string_view text) {
        if (detail::isAscii(text)) {
            utf16 = icu::UnicodeString(text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX)),
                                       icu::UnicodeString::kInvariant);
            return;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
        // Enough for the worst case, since no character takes more UTF-16 units than UTF-8 bytes.
        byteOffsets.reserve(text.size() + 1);
        for (int32_t i = 0; i < length;) {
            int32_t start = i;
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            if (c < 0) c = 0xfffd;  // an ill-formed sequence reads as one replacement character
            utf16.append(c);
            // Both halves of a surrogate pair map to the first byte of their character.
            for (int32_t unit = 0; unit < U16_LENGTH(c); ++unit) byteOffsets.push_back(static_cast<std::size_t>(start));
        }
        // A match ending at the end of the text needs an offset too, one past the last unit.
        byteOffsets.push_back(static_cast<std::size_t>(length));
    }

    std::size_t byteOffset(int32_t index) const {
        auto i = static_cast<std::size_t>(index);
        return byteOffsets.empty() ? i : byteOffsets[std::min(i, byteOffsets.size() - 1)];
    }
};

// Making a matcher allocates, and the lookup runs many short searches, so each
// thread keeps a few matchers of recently used patterns. A matcher is taken out
// of the cache while in use and always reset to a new input before a search.
class MatcherLease {
public:
    // Takes this pattern's matcher out of the cache, or makes one. Removing it means that a second
    // lease on the same pattern and thread gets its own matcher instead of disturbing this one. If
    // ICU cannot make one, the lease is false and callers must test it.
    MatcherLease(const icu::RegexPattern& pattern, std::uint64_t id, const icu::UnicodeString& input) : id_(id) {
        auto& cache = threadCache();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == id_) {
                matcher_ = std::move(it->second);
                cache.erase(it);
                break;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        if (!matcher_) {
            matcher_.reset(pattern.matcher(status));
            if (U_FAILURE(status)) matcher_.reset();
        }
        // The matcher refers to input without copying it. Resetting also drops the position and
        // state left by its last search.
        if (matcher_) matcher_->reset(input);
    }
    ~MatcherLease() {
        if (!matcher_) return;
        // Static because the cached matcher goes on referring to this string after the lease ends.
        static const icu::UnicodeString empty;
        matcher_->reset(empty);  // drops the reference to the caller's text
        auto& cache = threadCache();
        // Matchers return at the back, so the front one has gone unused longest and is evicted
        // when 64 are already held.
        if (cache.size() >= capacity) cache.erase(cache.begin());
        cache.emplace_back(id_, std::move(matcher_));
    }
    MatcherLease(const MatcherLease&) = delete;
    MatcherLease& operator=(const MatcherLease&) = delete;

    icu::RegexMatcher* get() const { return matcher_.get(); }
    icu::RegexMatcher* operator->() const { return matcher_.get(); }
    explicit operator bool() const { return matcher_ != nullptr; }

private:
    static constexpr std::size_t capacity = 64;
    using Cache = std::vector<std::pair<std::uint64_t, std::unique_ptr<icu::RegexMatcher>>>;
    static Cache& threadCache() {
        thread_local Cache cache;
        return cache;
    }

    std::uint64_t id_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Copies out the match the matcher currently stands on, before another find replaces it. Index 0
// is the whole match and the capture groups follow from 1.
RegexMatch matchFrom(icu::RegexMatcher& matcher, const Subject& subject, std::string_view text) {
    RegexMatch match;
    int32_t count = matcher.groupCount();
    match.ranges.resize(static_cast<std::size_t>(count) + 1);
    match.groups.resize(static_cast<std::size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t begin = matcher.start(g, status);
        int32_t end = matcher.end(g, status);
        // A group that took no part has start -1 and keeps its default entries. With (a)|(b) on
        // "b", group 1 is skipped and group 2 covers 0 to 1.
        if (U_FAILURE(status) || begin < 0 || end < begin) continue;
        std::size_t b = subject.byteOffset(begin);
        std::size_t e = subject.byteOffset(end);
        auto index = static_cast<std::size_t>(g);
        match.ranges[index] = RegexMatch::Range{b, e};
        match.groups[index] = std::string(text.substr(b, e - b));
    }
    return match;
}

}  // namespace

// Shared by the throwing constructor and compile(). Returns null when ICU rejects the pattern, and
// describes the problem if error is given.
std::shared_ptr<const Regex::Compiled> Regex::build(std::string_view source, RegexOptions options,
                                                    std::string* error) {
    static std::atomic<std::uint64_t> nextId{1};
    auto compiled = std::make_shared<Compiled>();
    // Relaxed order suffices: the ids only have to be unique, and they order no other memory.
    // Counting starts at 1, so the default 0 is not handed out.
    compiled->id = nextId.fetch_add(1, std::memory_order_relaxed);
    compiled->source = std::string(source);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    compiled->pattern.reset(icu::RegexPattern::compile(detail::toIcu(source), flags, parseError, status));
    if (U_FAILURE(status) || !compiled->pattern) {
        if (error) *error = std::string(u_errorName(status)) + " at offset " + std::to_string(parseError.offset);
        return nullptr;
    }
    // The group count is read from a matcher, so a short-lived one is made here and the number
    // kept.
    std::unique_ptr<icu::RegexMatcher> probe(compiled->pattern->matcher(status));
    if (U_FAILURE(status) || !probe) return nullptr;
    compiled->groupCount = static_cast<std::size_t>(probe->groupCount());
    return compiled;
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
    std::string error;
    compiled_ = build(pattern, options, &error);
    if (!compiled_) throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) + "\": " + error);
}

std::optional<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    auto compiled = build(pattern, options, nullptr);
    if (!compiled) return std::nullopt;
    return Regex(std::move(compiled));
}

bool Regex::matches(std::string_view text) const {
    Subject subject(text);
    MatcherLease matcher(*compiled_->pattern, compiled_->id, subject.utf16);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The whole text has to match: pattern b fails on "abc" here, whereas contains() below finds
    // it.
    bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

bool Regex::contains(std::string_view text) const {
    Subject subject(text);
    MatcherLease matcher(*compiled_->pattern, compiled_->id, subject.utf16);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool result = matcher->find(status);
    return U_SUCCESS(status) && result;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    Subject subject(text);
    MatcherLease matcher(*compiled_->pattern, compiled_->id, subject.utf16);
    if (!matcher) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // After a successful find the matcher still holds the match, which is read before the lease
    // gives it back.
    if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    return matchFrom(*matcher.get(), subject, text);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    Subject subject(text);
    MatcherLease matcher(*compiled_->pattern, compiled_->id, subject.utf16);
    if (!matcher) return out;
    // Each find resumes after the previous match, so \d+ on "a1b22" yields the byte ranges 1 to 2
    // and 3 to 5.
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) out.push_back(matchFrom(*matcher.get(), subject, text));
    return out;
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacementTemplate) const {
    // No positions are reported back, so the plain conversion does and no offset table is built.
    icu::UnicodeString input = detail::toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    MatcherLease matcher(*compiled_->pattern, compiled_->id, input);
    if (!matcher) return std::string(text);
    // In the template, $1 inserts a group and a backslash makes the next character literal. A
    // reference to a group that the pattern lacks makes ICU fail, and the text then comes back as
    // it was.
    icu::UnicodeString result = matcher->replaceAll(detail::toIcu(replacementTemplate), status);
    if (U_FAILURE(status)) return std::string(text);
    return detail::toUtf8(result);
}

const std::string& Regex::pattern() const { return compiled_->source; }

std::size_t Regex::groupCount() const { return compiled_->groupCount; }

// Makes literal match itself inside a pattern.
std::string Regex::escapedPattern(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        auto u = static_cast<unsigned char>(c);
        bool ascii = u < 0x80;
        bool word = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
        // Only ASCII punctuation gets a backslash: before a letter or digit it could form an
        // operator such as \d, and bytes from 0x80 up belong to multi-byte characters that must
        // stay whole. "a.b c" becomes "a\.b c".
        if (ascii && !word && u > 0x20 && u < 0x7f) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Does the same for replacement templates, where just the backslash and the dollar sign are
// special: "$5" becomes "\$5" and no longer names group 5.
std::string Regex::escapedTemplate(std::string_view literal) {
    std::string out;
    out.reserve(literal.size());
    for (char c : literal) {
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace tavelo::text
