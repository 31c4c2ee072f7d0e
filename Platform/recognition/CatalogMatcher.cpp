/*
 * Searches in two stages, a cheap vote and an exact comparison. Hits from the key index are
 * counted by song and start, the fullest bins are kept, and alignedBitErrorRate then compares
 * those alignments bit by bit. A failed lookup ends the search with an error and no match. The
 * match points into the catalog, so it must not outlive it.
 */
#include "Platform/recognition/CatalogMatcher.h"

#include <algorithm>
#include <bit>
#include <map>
#include <vector>

namespace tavelo::recognition {

std::optional<double> alignedBitErrorRate(const Fingerprint& query, const Fingerprint& song, std::int64_t start,
                                          double minOverlap) {
    if (query.empty()) return std::nullopt;
    // Clips to the part inside the song. With 100 query items, start -10 gives items 10 to 99, an
    // overlap of 90; start 950 in a 1000-item song gives 50, too few at 0.8.
    const std::int64_t first = std::max<std::int64_t>(0, -start);
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(query.size()), std::int64_t(song.size()) - start);
    const std::int64_t overlap = last - first;
    if (overlap <= 0 || double(overlap) < minOverlap * double(query.size())) return std::nullopt;
    std::uint64_t bits = 0;
    for (std::int64_t i = first; i < last; ++i) bits += std::popcount(query[std::size_t(i)] ^ song[std::size_t(start + i)]);
    return double(bits) / (32.0 * double(overlap));
}

SearchOutcome searchCatalog(SongCatalog& catalog, const Fingerprint& query, const MatcherOptions& options) {
    SearchOutcome outcome;
    std::map<std::pair<std::int64_t, std::int64_t>, int> votes;
    std::vector<SongCatalog::Posting> postings;
    std::string error;
    for (std::size_t i = 0; i < query.size(); ++i) {
        postings.clear();
        if (!catalog.lookup(query[i] >> fingerprintKeyShift, postings, &error)) {
            outcome.error = error;
            return outcome;
        }
        // Items 3 and 7 hitting positions 503 and 507 both vote for start 500, so a true alignment
        // gathers its votes in one bin.
        for (const auto& p : postings) ++votes[{p.songID, p.position - std::int64_t(i)}];
    }

    std::vector<std::pair<int, std::pair<std::int64_t, std::int64_t>>> bins;
    for (const auto& [bin, count] : votes) {
        if (count >= options.minVotes) bins.push_back({count, bin});
    }
    const std::size_t keep = std::min(options.candidateBins, bins.size());
    // Ties go to the lower song id, then the lower start, which keeps the result repeatable.
    std::partial_sort(bins.begin(), bins.begin() + std::ptrdiff_t(keep), bins.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });

    for (std::size_t b = 0; b < keep; ++b) {
        const auto [songID, start] = bins[b].second;
        const CatalogSong* song = catalog.song(songID);
        if (!song) continue;
        const auto ber = alignedBitErrorRate(query, song->fingerprint, start, options.minOverlap);
        // On equal rates the earlier bin, with at least as many votes, stays.
        if (!ber || *ber >= outcome.bestBitErrorRate) continue;
        outcome.bestBitErrorRate = *ber;
        if (*ber <= options.maxBitErrorRate) {
            outcome.match = CatalogMatch{song, start, *ber};
        } else {
            outcome.match.reset();
        }
    }
    return outcome;
}

}  // namespace tavelo::recognition
