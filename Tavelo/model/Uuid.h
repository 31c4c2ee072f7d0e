#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// A 128-bit identifier. Its text form is 8-4-4-4-12 hexadecimal digits, written
// in upper case and read in either case.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil identifier (all zero).
    constexpr Uuid() = default;
    explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static Uuid random();
    // Nothing unless the text is exactly 36 characters of the form above.
    static std::optional<Uuid> parse(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const { return *this == Uuid(); }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::Uuid> {
    std::size_t operator()(const tavelo::Uuid& id) const noexcept;
};
