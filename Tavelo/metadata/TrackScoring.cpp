#include "Tavelo/metadata/TrackScoring.h"

#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/text/Unicode.h"

#include <algorithm>
#include <span>

namespace tavelo {

namespace {

struct RankGroup {
    int rank;
    std::span<const std::string_view> texts;
};

constexpr std::string_view kRank1[] = {"radio edit",     "radio version", "clean version",
                                       "clean edit",     "single version", "album version"};
constexpr std::string_view kRank2[] = {"(edit", "edited version"};
constexpr std::string_view kRank3[] = {"(remaster", "remaster)", "- remaster"};
constexpr std::string_view kRank4[] = {"(extended"};
constexpr std::string_view kRank5[] = {"(deluxe"};
constexpr std::string_view kRank6[] = {"(acoustic"};
constexpr std::string_view kRank7[] = {"(demo"};
constexpr std::string_view kRank8[] = {"(remix"};
constexpr std::string_view kRank9[] = {"(live", "live)", "- live"};

const std::array<RankGroup, 9> kVersionPenaltyMarkers = {{
    {1, kRank1}, {2, kRank2}, {3, kRank3}, {4, kRank4}, {5, kRank5},
    {6, kRank6}, {7, kRank7}, {8, kRank8}, {9, kRank9},
}};

bool containsAny(std::string_view text, std::span<const std::string_view> fragments) {
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
}

const LevenshteinMatcher& matcher() {
    static const LevenshteinMatcher m(0.5);
    return m;
}

}  // namespace

const std::array<std::string_view, 12> TrackScoring::compilationAlbumTerms = {
    "various artists", "various",    "compilation",         "best of",   "greatest hits", "the very best",
    "hits collection", "ultimate collection", "essential", "anthology", "tribute",       "soundtrack"};

const std::array<std::string_view, 5> TrackScoring::liveAlbumTerms = {"(live", "live at", "live in", "live from",
                                                                      "unplugged"};

int TrackScoring::versionPenaltyRank(std::string_view input) {
    const std::string lower = text::lowercased(input);
    for (const auto& group : kVersionPenaltyMarkers)
        if (containsAny(lower, group.texts)) return group.rank;
    return 0;
}

std::set<std::string> TrackScoring::wordSet(std::string_view input) {
    const auto tokens = LevenshteinMatcher::tokens(text::lowercased(text::foldingDiacritics(input)));
    return {tokens.begin(), tokens.end()};
}

double TrackScoring::scoreTrack(const ITunesTrack& track, std::optional<std::string_view> artist,
                                std::optional<std::string_view> title, std::optional<std::string_view> cleanedTitle,
                                std::optional<std::string_view> edition) {
    const std::string trackTitle = TextMatchNormalizer::strippingTrailingDescriptors(track.trackName).base;
    const double artistSim =
        (artist && !artist->empty()) ? matcher().similarity(track.artistName, *artist) : 0.0;

    double base = 0;
    if (!cleanedTitle) {
        base = artistSim;
    } else {
        const double titleSim = cleanedTitle->empty() ? 0.0 : matcher().similarity(trackTitle, *cleanedTitle);
        if (artist) {
            base = 0.5 * titleSim + 0.5 * artistSim;
        } else {
            const std::string combined = track.artistName + " " + trackTitle;
            const double combinedSim = matcher().similarity(combined, *cleanedTitle);
            const auto searched = wordSet(*cleanedTitle);
            const auto artistWords = wordSet(track.artistName);
            const auto titleWords = wordSet(trackTitle);
            const bool allWordsPresent =
                std::includes(searched.begin(), searched.end(), artistWords.begin(), artistWords.end()) &&
                std::includes(searched.begin(), searched.end(), titleWords.begin(), titleWords.end());
            if (allWordsPresent) {
                base = std::max({titleSim, combinedSim, 0.85});
            } else {
                base = std::max(titleSim, combinedSim);
                if (base <= 0) return 0;
            }
        }
    }
    if (base < 0.3) return 0;

    double score = base;
    if (edition) {
        const auto trackEdition = TextMatchNormalizer::editionMarker(track.trackName);
        if (trackEdition && *trackEdition == *edition) score += 0.1;
    } else {
        score -= 0.08 * versionPenaltyRank(track.trackName);
        const bool searchedBracket = title && title->find('(') != std::string_view::npos;
        if (!searchedBracket && track.trackName.find('(') != std::string::npos) score -= 0.05;
    }
    if (track.collectionName) {
        const std::string album = text::lowercased(*track.collectionName);
        const bool compilation = containsAny(album, compilationAlbumTerms);
        const bool live = !(edition && *edition == "live") && containsAny(album, liveAlbumTerms);
        if (compilation || live) score -= 0.15;
    }
    return score;
}

TrackScoring::BestMatchOutcome TrackScoring::bestMatch(const std::vector<ITunesTrack>& tracks,
                                                       std::optional<std::string_view> artist,
                                                       std::optional<std::string_view> title) {
    if (tracks.empty()) return {};
    const auto edition = TextMatchNormalizer::editionMarker(title);
    std::optional<std::string> cleaned;
    if (title) cleaned = TextMatchNormalizer::strippingTrailingDescriptors(*title).base;
    std::optional<std::string_view> editionView;
    if (edition) editionView = *edition;
    std::optional<std::string_view> cleanedView;
    if (cleaned) cleanedView = *cleaned;

    struct Kept {
        const ITunesTrack* track;
        double score;
    };
    std::vector<Kept> kept;
    for (const auto& track : tracks) {
        const double s = scoreTrack(track, artist, title, cleanedView, editionView);
        if (s > 0) kept.push_back({&track, s});
    }
    if (kept.empty()) return {};

    const Kept* winner = &kept.front();
    for (const auto& k : kept)
        if (k.score > winner->score) winner = &k;

    const std::string winnerKey = TextMatchNormalizer::matchKey(winner->track->artistName);
    std::optional<double> bestRival;
    for (const auto& k : kept) {
        if (TextMatchNormalizer::matchKey(k.track->artistName) == winnerKey) continue;
        if (!bestRival || k.score > *bestRival) bestRival = k.score;
    }
    if (bestRival && winner->score - *bestRival < ambiguityMargin) return {Outcome::ambiguous, std::nullopt};
    return {Outcome::best, Best{*winner->track, winner->score}};
}

}  // namespace tavelo
