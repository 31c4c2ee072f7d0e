#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// One reading of a stream announcement: the artist and title to search for,
// tagged with how they were read out of it.
struct MetadataInterpretation {
    // Raw values are the case names; they are stored as per-station hints.
    enum class Kind { asParsed, stationNested, reorientedBy, swapped, unsplit };

    Kind kind = Kind::asParsed;
    std::optional<std::string> artist{};
    std::optional<std::string> title{};

    friend bool operator==(const MetadataInterpretation&, const MetadataInterpretation&) = default;

    static std::string_view rawValue(Kind kind);
    // No kind for a text that is none of the raw values.
    static std::optional<Kind> kindFromRawValue(std::string_view raw);
};

}  // namespace tavelo
