#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// Combines field hashes in order. Absent optionals and present ones hash apart,
// and 0.0 and -0.0 hash alike, so equal values always hash equally.
class Hasher {
public:
    template <class T>
    Hasher& combine(const T& value) {
        mix(std::hash<T>{}(value));
        return *this;
    }
    Hasher& combine(double value) {
        mix(std::hash<double>{}(value == 0.0 ? 0.0 : value));
        return *this;
    }
    template <class T>
    Hasher& combine(const std::optional<T>& value) {
        mix(value ? 1 : 0);
        if (value) combine(*value);
        return *this;
    }
    template <class T>
    Hasher& combine(const std::vector<T>& values) {
        mix(values.size());
        for (const auto& v : values) combine(v);
        return *this;
    }
    std::size_t value() const { return static_cast<std::size_t>(state_); }

private:
    void mix(std::size_t h) {
        state_ ^= static_cast<std::uint64_t>(h) + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2);
    }
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace tavelo
