/*
 * Converts buffering presets to and from their stored texts by scanning one shared table, so the
 * two directions agree as long as each preset has a single row.
 */
#include "Tavelo/model/BufferingMode.h"

#include <array>
#include <utility>

namespace tavelo {

namespace {

constexpr std::array<std::pair<BufferingMode, std::string_view>, 5> kTexts{{
    {BufferingMode::aggressive, "aggressive"},
    {BufferingMode::standard, "standard"},
    {BufferingMode::relaxed, "relaxed"},
    {BufferingMode::manual, "manual"},
    {BufferingMode::automatic, "automatic"},
}};

}  // namespace

std::string_view rawValue(BufferingMode mode) {
    for (const auto& [m, text] : kTexts)
        if (m == mode) return text;
    // Reached only by a value without a row, such as an integer cast to the enum.
    return "automatic";
}

std::optional<BufferingMode> bufferingModeFromRawValue(std::string_view text) {
    for (const auto& [mode, t] : kTexts)
        if (t == text) return mode;
    return std::nullopt;
}

}  // namespace tavelo
