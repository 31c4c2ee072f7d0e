#pragma once

#include "Platform/text/Regex.h"
#include "Tavelo/model/BroadcastMetadataFilter.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// Brings song texts to a comparable form and recognises version descriptors,
// edition markers and junk. Stateless apart from one shared compiled expression.
class TextMatchNormalizer {
public:
    struct Stripped {
        std::string base;
        std::vector<std::string> removed;  // rightmost first, as found
    };

    static std::string normalize(std::string_view text);
    static std::string matchKey(std::string_view text);
    static bool isVersionDescriptor(std::string_view text);
    static Stripped strippingTrailingDescriptors(std::string_view text);
    static std::optional<std::string> editionMarker(std::optional<std::string_view> text);
    static bool isJunkText(std::string_view text);

    static const text::Regex& acronymExpression();

    static const std::array<std::string_view, 40> versionDescriptorWords;
    static const std::array<std::string_view, 14> editionMarkers;
    static const std::array<std::string_view, 12> placeholderValues;
    static const std::array<std::string_view, 18> junkFragments;
    static const std::array<std::string_view, 12> radioPhrases;
};

}  // namespace tavelo
