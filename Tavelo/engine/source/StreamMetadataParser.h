#pragma once

// Turns the now-playing text of a radio stream into an artist and a title, or
// rejects it. Pure functions without shared state: the feeder calls them on its
// network thread while the main thread may use them too.

#include "Platform/runtime/Task.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// An artist and a title, each optional. Both absent is a valid result (a station
// text that was dropped), which callers pass on as an update, not as a rejection.
struct StreamMetadata {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    bool operator==(const StreamMetadata&) const = default;
};

// One item of a timed metadata group: its identifier (empty when it has none)
// and the asynchronous load of its text value, which gives nothing, or throws,
// when the load fails.
struct StreamMetadataItem {
    std::string identifier;
    std::function<rt::Async<std::optional<std::string>>()> loadStringValue;

    // An item whose value is already at hand.
    static StreamMetadataItem withValue(std::string identifier, std::optional<std::string> value);
};

class StreamMetadataParser {
public:
    // Absent means rejected.
    using Outcome = std::optional<StreamMetadata>;

    // Texts from a stream are read up to this many bytes (after trimming, on a
    // character boundary), so a hostile title cannot stall the thread that parses it.
    static constexpr std::size_t maxStreamTextBytes = 512;

    // The value of an ICY "StreamTitle" field.
    static Outcome parse(std::string_view streamTitle);
    // Separate artist and title fields (ID3 "TPE1" and "TIT2").
    static Outcome parse(std::optional<std::string_view> artist, std::optional<std::string_view> title);
    // A timed metadata group from the system player; loads the values one after
    // another on the main queue.
    static rt::Async<Outcome> parse(std::vector<StreamMetadataItem> metadataItems);

    // The final filter: drops a station's name sent as both artist and title, and
    // programme announcements.
    static StreamMetadata validated(std::optional<std::string> artist, std::optional<std::string> title);
    // Cuts a field at a "||" marker and trims it.
    static std::string cleanField(std::string_view field);

    static const std::array<std::string_view, 11> junkTitleWords;
    static const std::array<std::string_view, 7> titleSeparators;
};

}  // namespace tavelo
