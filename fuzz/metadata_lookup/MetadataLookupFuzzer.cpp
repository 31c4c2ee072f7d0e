// Outside input of the song lookup: an iTunes answer body, and a stream's artist,
// title and station name. Checks that nothing crashes or hangs and that every
// reading keeps the rules the lookup relies on (no blank reading, no duplicates).

#include "Tavelo/metadata/HistoryGuard.h"
#include "Tavelo/metadata/ITunesTrack.h"
#include "Tavelo/metadata/MetadataInterpretationPlanner.h"
#include "Tavelo/metadata/TrackScoring.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace tavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The whole input as an answer body.
    const auto tracks = decodeITunesResponse(input);

    // The input split at two NUL bytes into artist, title and station name.
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const std::string_view artist = input.substr(0, first);
    const std::string_view title =
        first == std::string_view::npos ? std::string_view{} : input.substr(first + 1, second - first - 1);
    const std::string_view station = second == std::string_view::npos ? std::string_view{} : input.substr(second + 1);

    const auto plan = MetadataInterpretationPlanner::plan(artist, title, station, std::nullopt);
    std::set<std::string> keys;
    for (const auto& candidate : plan) {
        if (!candidate.artist && !candidate.title) std::abort();
        if (!keys.insert(candidate.artist.value_or("") + "|" + candidate.title.value_or("")).second) std::abort();
        if (tracks) {
            std::optional<std::string_view> a, t;
            if (candidate.artist) a = *candidate.artist;
            if (candidate.title) t = *candidate.title;
            const auto best = TrackScoring::bestMatch(*tracks, a, t);
            if ((best.outcome == TrackScoring::Outcome::best) != best.best.has_value()) std::abort();
        }
    }
    (void)HistoryGuard::shouldRecord(artist, title, station);
    return 0;
}
