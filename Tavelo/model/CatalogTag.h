#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavelo {

// A tag of the station catalog, offered for filtering searches.
struct CatalogTag {
    std::string tag{};  // the value passed to searches; the identity
    std::string displayName{};
    std::optional<std::string> category{};
    std::int64_t stationCount = 0;

    const std::string& id() const { return tag; }
    std::size_t hashValue() const;
    friend bool operator==(const CatalogTag&, const CatalogTag&) = default;
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::CatalogTag> {
    std::size_t operator()(const tavelo::CatalogTag& t) const noexcept { return t.hashValue(); }
};
