#pragma once
// Finds which catalogued song a short fingerprint comes from, and where in it.
//
// Every query item votes, through the catalog's key index, for (song, start =
// position - query index). The best bins with enough votes are scored by the
// bit error rate of the query against the song over their alignment; the
// lowest rate names the song when it is low enough.

#include "Platform/recognition/Fingerprint.h"
#include "Platform/recognition/SongCatalog.h"

#include <optional>
#include <string>

namespace tavelo::recognition {

struct MatcherOptions {
    std::size_t candidateBins = 5;
    int minVotes = 3;
    double minOverlap = 0.8;    // of the query, inside the song
    double maxBitErrorRate = 0.20;
};

struct CatalogMatch {
    const CatalogSong* song = nullptr;
    std::int64_t start = 0;  // song item that lines up with the query's first item
    double bitErrorRate = 1;
};

struct SearchOutcome {
    std::optional<CatalogMatch> match;  // nothing: no song matched
    std::optional<std::string> error;   // the catalog could not be searched
    double bestBitErrorRate = 1;        // of the best-scored candidate, for measurements
};

SearchOutcome searchCatalog(SongCatalog& catalog, const Fingerprint& query, const MatcherOptions& options = {});

// Bit error rate of `query` against `song` with query item 0 at `start`, over
// their overlap; nothing when the overlap is below `minOverlap` of the query.
std::optional<double> alignedBitErrorRate(const Fingerprint& query, const Fingerprint& song, std::int64_t start,
                                          double minOverlap);

}  // namespace tavelo::recognition
