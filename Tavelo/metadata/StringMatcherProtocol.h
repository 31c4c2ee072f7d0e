#pragma once

#include <optional>
#include <string_view>

namespace tavelo {

// Decides whether two song texts name the same thing.
class StringMatcherProtocol {
public:
    virtual ~StringMatcherProtocol() = default;
    // False whenever b is absent or empty.
    virtual bool isMatch(std::string_view a, std::optional<std::string_view> b) const = 0;
    // 0 to 1; 1 means equal after normalisation.
    virtual double similarity(std::string_view a, std::string_view b) const = 0;
};

}  // namespace tavelo
