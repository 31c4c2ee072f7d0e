// Outside stream titles through every entry point of the metadata parser, then the
// parsed artist and title through the lookup's text functions. Checks that nothing
// crashes, that outputs stay within the intake bound and stay well-formed UTF-8.

#include "Tavelo/engine/source/StreamMetadataParser.h"
#include "Tavelo/model/BroadcastMetadataFilter.h"
#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/runtime/VirtualTime.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tavelo;

namespace {

// Strict UTF-8 check: the lead byte gives the length, the following bytes add six bits each, and
// the resulting code point must be allowed. Empty text is well formed.
bool wellFormed(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // A stray continuation byte (10xxxxxx) or a lead byte from 0xf8 up gets length 0 and is
        // refused.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1f for two bytes, 0x0f for three
        // and 0x07 for four.
        std::uint32_t cp = length == 1 ? c : c & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Smallest code point each length may carry, indexed by length, which refuses overlong
        // forms. C0 80 decodes to 0, below 0x80, and fails; E2 82 AC decodes to 0x20AC, at least
        // 0x800, and passes.
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

void require(bool condition) {
    if (!condition) std::abort();
}

// The size bound holds for whatever came in, but well-formed output is demanded only when the
// input was well formed.
void checkOutcome(const StreamMetadataParser::Outcome& outcome, bool inputWellFormed) {
    if (!outcome) return;
    for (const auto* field : {&outcome->artist, &outcome->title}) {
        if (!*field) continue;
        require((*field)->size() <= StreamMetadataParser::maxStreamTextBytes);
        if (inputWellFormed) require(wellFormed(**field));
    }
}

// What the lookup does with a parsed pair.
void exerciseLookupTexts(const StreamMetadataParser::Outcome& outcome) {
    if (!outcome) return;
    // An absent field becomes empty text, so the functions below also meet empty arguments.
    const std::string artist = outcome->artist.value_or("");
    const std::string title = outcome->title.value_or("");

    LevenshteinMatcher matcher(0.5);
    double similarity = matcher.similarity(artist, title);
    require(similarity >= 0.0 && similarity <= 1.0);
    (void)matcher.isMatch(title, std::optional<std::string_view>(artist));
    (void)LevenshteinMatcher::tokensContained(artist, title);

    (void)TextMatchNormalizer::normalize(title);
    auto stripped = TextMatchNormalizer::strippingTrailingDescriptors(title);
    // Whatever is reported as removed must have made the base strictly shorter.
    require(stripped.removed.empty() || stripped.base.size() < title.size());
    (void)TextMatchNormalizer::editionMarker(std::optional<std::string_view>(title));
    (void)TextMatchNormalizer::isJunkText(title);

    (void)BroadcastMetadataFilter::isStationNameEcho(artist, title);
    (void)BroadcastMetadataFilter::isProgrammeAnnouncement(artist, title);
    (void)BroadcastMetadataFilter::splitTitleByArtist(title);
    require(BroadcastMetadataFilter::compactKey(title).size() <= BroadcastMetadataFilter::spacedKey(title).size());
}

// Takes the items by value so that they live in the coroutine's frame across suspension. `out`
// must outlive the task and is set only once the parse has finished.
rt::Task collect(std::vector<StreamMetadataItem> items, std::optional<StreamMetadataParser::Outcome>* out) {
    *out = co_await StreamMetadataParser::parse(std::move(items));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool inputWellFormed = wellFormed(input);

    // An ICY StreamTitle value.
    auto outcome = StreamMetadataParser::parse(input);
    checkOutcome(outcome, inputWellFormed);
    exerciseLookupTexts(outcome);

    // Separate fields: artist before the first NUL, title after it.
    std::size_t nul = input.find('\0');
    // Without a NUL the whole input is the artist and the title stays absent; a NUL at the very
    // end gives a title that is present but empty.
    std::optional<std::string_view> artist = input.substr(0, nul);
    std::optional<std::string_view> title;
    if (nul != std::string_view::npos) title = input.substr(nul + 1);
    // A leading 0x01 stands for an absent artist, so the parser also sees a title alone, or
    // neither field.
    if (!artist->empty() && artist->front() == '\x01') artist.reset();
    auto fields = StreamMetadataParser::parse(artist, title);
    checkOutcome(fields, inputWellFormed);
    exerciseLookupTexts(fields);

    // A metadata group: NUL-separated items, the first byte of each picks its identifier.
    static const char* identifiers[] = {"id3/TPE1", "id3/TIT2", "icy/StreamTitle", ""};
    std::vector<StreamMetadataItem> items;
    bool valuesWellFormed = true;
    std::size_t start = 0;
    while (start < input.size() && items.size() < 16) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            std::optional<std::string> value;
            // A piece of one byte makes an item with an identifier but no value.
            if (piece.size() > 1) value = std::string(piece.substr(1));
            // Judged per value, because taking off the first byte can cut a character: C3 A9 is
            // well formed, but the A9 left as the value is not.
            valuesWellFormed = valuesWellFormed && wellFormed(value.value_or(""));
            // '1' is 49, and 49 % 4 = 1 picks "id3/TIT2".
            items.push_back(StreamMetadataItem::withValue(identifiers[static_cast<unsigned char>(piece[0]) % 4], value));
        }
        start = end + 1;
    }
    rt::VirtualTime vt;
    std::optional<StreamMetadataParser::Outcome> group;
    rt::Task task = collect(std::move(items), &group);
    vt.runUntilIdle();
    // The outer optional tells a parse that never finished from one that finished without
    // metadata.
    require(group.has_value());
    checkOutcome(*group, valuesWellFormed);
    return 0;
}
