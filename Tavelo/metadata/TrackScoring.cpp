/*
 * Turns the likeness between a search and a catalog track into one number, and lets the highest
 * number win unless another artist comes close. The search and each track are first reduced to
 * match keys with their lengths, so that this preparation of the search happens once for a whole
 * list. A score starts as a text similarity from 0 to 1 and is then moved by fixed amounts for
 * edition, version markers, brackets and kind of album. Scoring one track and picking from a list
 * share that step; they differ in who supplies the cleaned title and the edition.
 */
#include "Tavelo/metadata/TrackScoring.h"

#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include "Platform/text/Graphemes.h"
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
// The bracket or dash is part of the marker, so a title such as "Live Forever" gets no rank.
constexpr std::string_view kRank9[] = {"(live", "live)", "- live"};

const std::array<RankGroup, 9> kVersionPenaltyMarkers = {{
    {1, kRank1}, {2, kRank2}, {3, kRank3}, {4, kRank4}, {5, kRank5},
    {6, kRank6}, {7, kRank7}, {8, kRank8}, {9, kRank9},
}};

const LevenshteinMatcher& matcher() {
    static const LevenshteinMatcher m(0.5);
    return m;
}

}  // namespace

// Looked for inside a lower-cased album name, so entries must be lower case; "essential" also
// catches "Essentials".
const std::array<std::string_view, 12> TrackScoring::compilationAlbumTerms = {
    "various artists", "various",    "compilation",         "best of",   "greatest hits", "the very best",
    "hits collection", "ultimate collection", "essential", "anthology", "tribute",       "soundtrack"};

const std::array<std::string_view, 5> TrackScoring::liveAlbumTerms = {"(live", "live at", "live in", "live from",
                                                                      "unplugged"};

// Groups are tried from rank 1 upwards and the first hit decides, so "Song (Live) (Radio Edit)"
// gets 1, not 9. A name without a marker gets 0, which costs nothing in score().
int TrackScoring::versionPenaltyRank(std::string_view input) {
    const std::string lower = text::lowercased(input);
    for (const auto& group : kVersionPenaltyMarkers)
        if (text::containsAny(lower, group.texts)) return group.rank;
    return 0;
}

// The sorted order of the set matters: score() passes these sets to std::includes, which needs
// sorted ranges. Repeated words collapse into one, and "Don't Stop" gives "don", "stop" and "t".
std::set<std::string> TrackScoring::wordSet(std::string_view input) {
    const bool plainAscii = std::all_of(input.begin(), input.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (plainAscii) {
        // Nothing to fold; only ASCII letters and digits make words.
        std::set<std::string> words;
        std::string word;
        for (const char c : input) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                word.push_back(c);
            } else if (c >= 'A' && c <= 'Z') {
                word.push_back(static_cast<char>(c - 'A' + 'a'));
            } else if (!word.empty()) {
                words.insert(std::move(word));
                // A moved-from string has unspecified content, so it is cleared before the next
                // word is collected.
                word.clear();
            }
        }
        // The last word has no separator after it to trigger the insert above.
        if (!word.empty()) words.insert(std::move(word));
        return words;
    }
    const auto tokens = LevenshteinMatcher::tokens(text::lowercased(text::foldingDiacritics(input)));
    return {tokens.begin(), tokens.end()};
}

namespace {

// What was searched for, prepared once per search.
struct Search {
    // These views borrow the caller's text, which must outlive the Search.
    std::optional<std::string_view> artist, title, cleanedTitle, edition;
    std::string artistKey, cleanedTitleKey;
    std::size_t artistKeyLength = 0, cleanedTitleKeyLength = 0;
    std::set<std::string> cleanedTitleWords;

    Search(std::optional<std::string_view> a, std::optional<std::string_view> t, std::optional<std::string_view> c,
           std::optional<std::string_view> g)
        : artist(a), title(t), cleanedTitle(c), edition(g) {
        if (artist && !artist->empty()) {
            artistKey = TextMatchNormalizer::matchKey(*artist);
            artistKeyLength = text::graphemeCount(artistKey);
        }
        if (cleanedTitle && !cleanedTitle->empty()) {
            cleanedTitleKey = TextMatchNormalizer::matchKey(*cleanedTitle);
            cleanedTitleKeyLength = text::graphemeCount(cleanedTitleKey);
        }
        // Only the branch of score() for a search without an artist reads the words, so they are
        // not built otherwise. An artist that is present but empty still counts as given.
        if (cleanedTitle && !artist) cleanedTitleWords = TrackScoring::wordSet(*cleanedTitle);
    }
};

// A track's texts as scoring compares them, prepared once per track.
struct Features {
    // Not owned: the track must stay in place while the Features are in use.
    const ITunesTrack* track;
    // Members are initialised in declaration order, and titleKey is made from title, as the
    // lengths are from the keys. Keep this order, or a key would be read before it exists.
    std::string title;  // without trailing descriptors
    std::string artistKey, titleKey;
    std::size_t artistKeyLength, titleKeyLength;

    explicit Features(const ITunesTrack& t)
        : track(&t),
          title(TextMatchNormalizer::strippingTrailingDescriptors(t.trackName).base),
          artistKey(TextMatchNormalizer::matchKey(t.artistName)),
          titleKey(TextMatchNormalizer::matchKey(title)),
          artistKeyLength(text::graphemeCount(artistKey)),
          titleKeyLength(text::graphemeCount(titleKey)) {}
};

// LevenshteinMatcher::similarity from match keys already made.
double similarityOfKeys(std::string_view a, std::size_t lengthA, std::string_view b, std::size_t lengthB) {
    // Also covers two empty keys, which would otherwise divide by zero; past this line at least
    // one key has text. Lengths of 4 and 5 with one edit between them give 1 - 1/5 = 0.8.
    if (a == b) return 1.0;
    const std::size_t longest = std::max(lengthA, lengthB);
    return 1.0 - static_cast<double>(LevenshteinMatcher::editDistance(a, b)) / static_cast<double>(longest);
}

double score(const Search& search, const Features& f) {
    const ITunesTrack& track = *f.track;
    const double artistSim = (search.artist && !search.artist->empty())
                                 ? similarityOfKeys(f.artistKey, f.artistKeyLength, search.artistKey,
                                                    search.artistKeyLength)
                                 : 0.0;
    double base = 0;
    if (!search.cleanedTitle) {
        base = artistSim;
    } else {
        const double titleSim = search.cleanedTitle->empty()
                                    ? 0.0
                                    : similarityOfKeys(f.titleKey, f.titleKeyLength, search.cleanedTitleKey,
                                                       search.cleanedTitleKeyLength);
        if (search.artist) {
            // Both halves weigh the same: a title at 0.9 and an artist at 0.6 give 0.75.
            base = 0.5 * titleSim + 0.5 * artistSim;
        } else {
            // Without an artist, the searched title may hold the artist's name too, so it is also
            // compared with artist and title joined.
            const double combinedSim = matcher().similarity(track.artistName + " " + f.title, *search.cleanedTitle);
            const auto& searched = search.cleanedTitleWords;
            const auto artistWords = TrackScoring::wordSet(track.artistName);
            const auto titleWords = TrackScoring::wordSet(f.title);
            // Word order and extra searched words do not matter here: "River Song by Blue Band"
            // contains all words of "River Song" by "Blue Band", and so gets at least 0.85
            // although the joined text runs the other way round.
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
    // The floor applies to the similarity alone; the deductions below can still take an accepted
    // track under 0.3, even under 0.
    if (base < 0.3) return 0;

    double s = base;
    // A searched edition turns off the version and bracket deductions. A track with the same
    // edition gains 0.1, so an exact match can reach 1.1.
    if (search.edition) {
        const auto trackEdition = TextMatchNormalizer::editionMarker(track.trackName);
        if (trackEdition && *trackEdition == *search.edition) s += 0.1;
    } else {
        // Uses the full track name, because f.title has already lost its trailing descriptors.
        // "Song (Acoustic)" has rank 6 and loses 0.48, then 0.05 for its bracket, so a similarity
        // of 1.0 ends at 0.47.
        s -= 0.08 * TrackScoring::versionPenaltyRank(track.trackName);
        const bool searchedBracket = search.title && search.title->find('(') != std::string_view::npos;
        if (!searchedBracket && track.trackName.find('(') != std::string::npos) s -= 0.05;
    }
    if (track.collectionName) {
        const std::string album = text::lowercased(*track.collectionName);
        const bool compilation = text::containsAny(album, TrackScoring::compilationAlbumTerms);
        // Searching for a live edition lifts the deduction for live albums, but not the one for
        // compilations.
        const bool live = !(search.edition && *search.edition == "live") &&
                          text::containsAny(album, TrackScoring::liveAlbumTerms);
        // Taken once, even when an album is both a compilation and live.
        if (compilation || live) s -= 0.15;
    }
    return s;
}

}  // namespace

// Nothing is derived from `title` here: it only tells whether the search had a bracket. Without a
// cleaned title the similarity comes from the artist alone.
double TrackScoring::scoreTrack(const ITunesTrack& track, std::optional<std::string_view> artist,
                                std::optional<std::string_view> title, std::optional<std::string_view> cleanedTitle,
                                std::optional<std::string_view> edition) {
    return score(Search(artist, title, cleanedTitle, edition), Features(track));
}

TrackScoring::BestMatchOutcome TrackScoring::bestMatch(const std::vector<ITunesTrack>& tracks,
                                                       std::optional<std::string_view> artist,
                                                       std::optional<std::string_view> title) {
    if (tracks.empty()) return {};
    const auto edition = TextMatchNormalizer::editionMarker(title);
    // Owns the text that cleanedView and the Search point to, so it must stay unchanged until
    // scoring ends; the same goes for edition.
    std::optional<std::string> cleaned;
    if (title) cleaned = TextMatchNormalizer::strippingTrailingDescriptors(*title).base;
    std::optional<std::string_view> editionView;
    if (edition) editionView = *edition;
    std::optional<std::string_view> cleanedView;
    if (cleaned) cleanedView = *cleaned;
    const Search search(artist, title, cleanedView, editionView);

    struct Kept {
        Features features;
        double score;
    };
    std::vector<Kept> kept;
    kept.reserve(tracks.size());
    for (const auto& track : tracks) {
        Features features(track);
        const double s = score(search, features);
        // Rejected tracks and those pushed to 0 or below drop out, and cannot act as rivals
        // either.
        if (s > 0) kept.push_back({std::move(features), s});
    }
    if (kept.empty()) return {};

    // Taken only once the vector is complete, since growth could move its elements. The strict
    // comparison below keeps the earlier track on equal scores.
    const Kept* winner = &kept.front();
    for (const auto& k : kept)
        if (k.score > winner->score) winner = &k;

    // Only tracks with another artist key are rivals, so several versions by the winning artist
    // never make the result ambiguous.
    std::optional<double> bestRival;
    for (const auto& k : kept) {
        if (k.features.artistKey == winner->features.artistKey) continue;
        if (!bestRival || k.score > *bestRival) bestRival = k.score;
    }
    // A winner at 0.95 is ambiguous against a rival at 0.90, but stands against one at 0.80.
    // Without a rival there is nothing to lead.
    if (bestRival && winner->score - *bestRival < ambiguityMargin) return {Outcome::ambiguous, std::nullopt};
    // The track is copied, so the result does not depend on the caller's list.
    return {Outcome::best, Best{*winner->features.track, winner->score}};
}

}  // namespace tavelo
