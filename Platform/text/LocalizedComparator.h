#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavelo::text {

// Locale-aware ordering for texts shown to people, with digits compared by their
// numeric value ("Stream 2" before "Stream 10"). One instance serves one thread at
// a time; copies are independent.
class LocalizedComparator {
public:
    // An empty locale identifier means the user's locale (the root locale under "C"/POSIX).
    explicit LocalizedComparator(std::string_view localeId = {});
    ~LocalizedComparator();
    LocalizedComparator(const LocalizedComparator& other);
    LocalizedComparator& operator=(const LocalizedComparator& other);
    LocalizedComparator(LocalizedComparator&&) noexcept;
    LocalizedComparator& operator=(LocalizedComparator&&) noexcept;

    // Negative, zero or positive, as a is ordered before, with or after b.
    int compare(std::string_view a, std::string_view b) const;
    bool operator()(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// compare() of a per-thread comparator for the user's locale.
int localizedStandardCompare(std::string_view a, std::string_view b);

// Locale-aware ordering that ignores case (accents still count); negative, zero or
// positive. An empty locale identifier means the user's locale.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view localeId = {});
// Whether `text` contains `part` under the same rules; never for an empty part.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part, std::string_view localeId = {});

}  // namespace tavelo::text
