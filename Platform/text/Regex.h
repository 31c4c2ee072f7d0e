#pragma once

// Regular expressions in ICU syntax (\s, \d, \b and the classes are Unicode-aware).
// A compiled Regex is immutable and may be shared and used from several threads
// at once; keep fixed patterns in a static to compile them once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::text {

struct RegexOptions {
    bool caseInsensitive = false;
};

// One match; positions are byte offsets into the text that was searched.
struct RegexMatch {
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // Index 0 is the whole match; a group that took no part is absent.
    std::vector<std::optional<Range>> ranges;
    std::vector<std::optional<std::string>> groups;

    std::size_t begin() const { return ranges[0]->begin; }
    std::size_t end() const { return ranges[0]->end; }
    const std::string& text() const { return *groups[0]; }
    // The text of group `index`, absent when the group took no part or does not exist.
    std::optional<std::string> group(std::size_t index) const {
        return index < groups.size() ? groups[index] : std::nullopt;
    }
};

class Regex {
public:
    // Throws std::invalid_argument when the pattern does not compile; for fixed patterns.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    // For patterns built at run time: nothing when it does not compile.
    static std::optional<Regex> compile(std::string_view pattern, RegexOptions options = {});

    // Whether the whole text matches.
    bool matches(std::string_view text) const;
    // Whether any part of the text matches.
    bool contains(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // Replaces every match by the template, in which "$n" stands for group n and "\"
    // quotes the next character.
    std::string replacingAll(std::string_view text, std::string_view replacementTemplate) const;

    const std::string& pattern() const;
    std::size_t groupCount() const;

    // A pattern that matches the literal text.
    static std::string escapedPattern(std::string_view literal);
    // A replacement template that inserts the literal text.
    static std::string escapedTemplate(std::string_view literal);

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled);
    static std::shared_ptr<const Compiled> build(std::string_view source, RegexOptions options, std::string* error);
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace tavelo::text
