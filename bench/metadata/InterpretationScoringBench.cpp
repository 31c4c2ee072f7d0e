// Interpretation and scoring of one stream announcement against the 25 tracks a
// catalog search returns: the main-thread work of a lookup apart from the
// network. Reports the 99th percentile per title over 1,000 generated titles of
// the shapes real stations send. Goal: p99 under 1 ms in a Release build.
// Per-title times are the thread's CPU time (p99_ms), which a busy machine does
// not inflate by preempting the benchmark; wall time is reported beside it.

#include "Tavelo/model/BroadcastMetadataFilter.h"
#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/MetadataInterpretationPlanner.h"
#include "Tavelo/metadata/MusicLookupService.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"
#include "Tavelo/metadata/TrackScoring.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <time.h>
#include <string>
#include <vector>

namespace tavelo {
namespace {

// Random words from fixed lists become announcements, each holding the text a station would send
// and the 25 search results it is judged against. The benchmark builds the whole set before its
// timed loop, then passes each announcement to the scoring step, which plans readings, filters
// them and tests the winning track until one reading is accepted. Two clocks surround each call,
// and their samples are sorted only after the loop, because the percentiles index sorted data. The
// announcements own their strings, and the optional views passed between steps merely borrow them.
struct Announcement {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::string station;
    std::vector<ITunesTrack> tracks;
};

const std::vector<std::string> kArtistWords = {
    "Daft",   "Punk",    "Sigur",  "Rós",     "Florence", "Machine", "Arctic", "Monkeys", "Beyoncé", "Kraftwerk",
    "Björk",  "Massive", "Attack", "Röyksopp", "Moderat",  "Lorde",   "Queen",  "Foals",   "Muse",    "Bonobo",
    "The",    "Cure",    "Black",  "Keys",    "Motörhead", "Dua",    "Lipa",   "Nina",    "Simone",  "Jamiroquai"};
const std::vector<std::string> kTitleWords = {
    "One",   "More",    "Time",  "Hoppípolla", "Dog",   "Days",   "Are",    "Over",  "Do",     "I",
    "Wanna", "Know",    "Halo",  "Computer",   "Love",  "Teardrop", "Eple", "Royals", "Bohemian", "Rhapsody",
    "Spanish", "Sahara", "Uprising", "Kerala", "Friday", "Lonely", "Gold",  "Levitating", "Feeling", "Good"};
const std::vector<std::string> kStations = {"North Radio", "Radio Zet Gold", "Café FM", "RMF Classic",
                                            "Antyradio", "Jazz Radio Berlin"};
const std::vector<std::string> kAlbums = {"Discovery", "Greatest Hits", "Live at Wembley", "The Very Best of",
                                          "Random Access Memories", "Now That's What I Call Music",
                                          "Unplugged", "Deluxe Edition", "Soundtrack", "Homework"};
const std::vector<std::string> kVersions = {"", " (Radio Edit)", " (Live)", " - Remastered 2011", " (Remix)",
                                            " (Acoustic)", " [Extended Mix]", " (feat. Someone)", " (Demo)"};

// Draws with replacement, so a word can repeat within one name. Both bounds are inclusive. The
// pool must not be empty, because size() - 1 would wrap around to a huge index.
std::string words(std::mt19937& rng, const std::vector<std::string>& pool, int min, int max) {
    std::uniform_int_distribution<int> count(min, max);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::string out;
    for (int n = count(rng); n > 0; --n) {
        if (!out.empty()) out += ' ';
        out += pool[pick(rng)];
    }
    return out;
}

std::vector<Announcement> generate() {
    // The fixed seed repeats the same titles on each run of a build, so timings stay comparable.
    // The draws share this one generator, so adding or moving a draw changes the data after it.
    std::mt19937 rng(20240607);
    std::vector<Announcement> set;
    set.reserve(1000);
    auto pick = [&](const std::vector<std::string>& pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
    };
    for (int i = 0; i < 1000; ++i) {
        // These stay the true artist and title whatever shape is sent below, and the matching
        // tracks are built from them.
        const std::string artist = words(rng, kArtistWords, 1, 3);
        const std::string title = words(rng, kTitleWords, 1, 5);
        const std::string station = pick(kStations);
        Announcement a;
        a.station = station;
        // The shapes take turns by index: over 1,000 titles, remainders 0 to 5 occur 143 times
        // each and remainder 6 occurs 142 times.
        switch (i % 7) {
        case 0: a.artist = artist; a.title = title; break;                                  // as sent
        case 1: a.title = artist + " - " + title; break;                                     // all in the title
        case 2: a.artist = station; a.title = artist + " - " + title; break;                 // station as artist
        // With station Café FM, artist Muse and title Uprising this sends "Café FM: Muse –
        // Uprising" and leaves the artist unset.
        case 3: a.title = station + ": " + artist + " \u2013 " + title; break;               // station in front
        case 4: a.title = title + " by " + artist; break;                                    // "Song by Artist"
        case 5: a.artist = title; a.title = artist; break;                                   // swapped
        default: a.artist = artist + " feat. " + pick(kArtistWords); a.title = title + pick(kVersions); break;
        }
        for (int t = 0; t < 25; ++t) {
            ITunesTrack track;
            const bool sameSong = t < 8;
            // Tracks 0 to 7 carry the true artist and title. Tracks 9, 12, 15, 18, 21 and 24 keep
            // the artist but draw another title, and the other 11 draw both, so scoring has near
            // misses to reject.
            track.artistName = sameSong || t % 3 == 0 ? artist : words(rng, kArtistWords, 1, 3);
            track.trackName = (sameSong ? title : words(rng, kTitleWords, 1, 5)) + pick(kVersions);
            track.collectionName = pick(kAlbums);
            track.artworkUrl100 = "https://is1.example/image/" + std::to_string(t) + "/100x100bb.jpg";
            track.trackViewUrl = "https://music.example/song/" + std::to_string(t);
            a.tracks.push_back(std::move(track));
        }
        set.push_back(std::move(a));
    }
    return set;
}

// An unset value stays unset instead of becoming an empty text. The result points into the
// argument, which must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// Everything a lookup does for one announcement except the requests: the
// readings, and for each reading the search texts, the filters and the scoring
// of the 25 tracks with the acceptance test of the winner.
int interpretAndScore(const Announcement& a, const LevenshteinMatcher& matcher) {
    int accepted = 0;
    const auto candidates =
        MetadataInterpretationPlanner::plan(view(a.artist), view(a.title), std::string_view(a.station), std::nullopt);
    for (const auto& candidate : candidates) {
        // A part stays unset when stripping returns nothing or normalizing leaves no text, so the
        // filters and the search text see it as absent.
        std::optional<std::string> artist, title;
        if (auto s = MusicLookupService::strippingFeaturedArtists(view(candidate.artist)))
            if (auto n = TextMatchNormalizer::normalize(*s); !n.empty()) artist = n;
        if (auto s = MusicLookupService::strippingFeaturedArtists(view(candidate.title)))
            if (auto n = TextMatchNormalizer::normalize(*s); !n.empty()) title = n;
        // Rejects this reading only; later ones still get their turn.
        if (BroadcastMetadataFilter::isStationNameEcho(view(artist), view(title)) ||
            BroadcastMetadataFilter::isProgrammeAnnouncement(view(artist), view(title)))
            continue;
        std::string term = artist.value_or("");
        // The space is added only after an artist, so a reading with just a title gives a term
        // without a leading blank.
        if (title) term += (term.empty() ? "" : " ") + TextMatchNormalizer::strippingTrailingDescriptors(*title).base;
        if (term.empty() || TextMatchNormalizer::isJunkText(term)) continue;

        // Scoring takes the text without featured artists but not normalized, unlike the filters
        // above.
        const auto a2 = MusicLookupService::strippingFeaturedArtists(view(candidate.artist));
        const auto t2 = MusicLookupService::strippingFeaturedArtists(view(candidate.title));
        const auto best = TrackScoring::bestMatch(a.tracks, view(a2), view(t2));
        // This check comes before the winner is dereferenced below. Any other outcome moves on to
        // the next reading.
        if (best.outcome != TrackScoring::Outcome::best) continue;
        const auto trackArtist = MusicLookupService::strippingFeaturedArtists(best.best->track.artistName);
        std::optional<std::string> cleaned;
        // Trailing descriptors come off the wanted title here and off the track's title below, so
        // a suffix such as "(Live)" on one side does not count against the match.
        if (t2) cleaned = TextMatchNormalizer::strippingTrailingDescriptors(*t2).base;
        const bool artistOK = matcher.isMatch(trackArtist.value_or(""), view(a2));
        const bool titleOK = matcher.isMatch(
            TextMatchNormalizer::strippingTrailingDescriptors(best.best->track.trackName).base, view(cleaned));
        accepted += artistOK && titleOK;
        if (artistOK && titleOK) break;  // the first reading that finds a song ends the lookup
    }
    return accepted;
}

// Counts only the calling thread, so work handed to another thread would not show. A reading of 2
// s and 500,000 ns gives 2000.5; only differences between readings are used.
double threadCpuMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_InterpretAndScore(benchmark::State& state) {
    const auto set = generate();
    const LevenshteinMatcher matcher(0.5);
    std::vector<double> perTitle, perTitleWall;
    perTitle.reserve(set.size() * 4);
    perTitleWall.reserve(set.size() * 4);
    int found = 0;
    for (auto _ : state) {
        for (const auto& announcement : set) {
            // The CPU clock is read outside the wall clock pair, so its own cost stays out of the
            // wall time. The samples are stored after both readings.
            const double cpuStart = threadCpuMilliseconds();
            const auto start = std::chrono::steady_clock::now();
            found += interpretAndScore(announcement, matcher);
            const auto end = std::chrono::steady_clock::now();
            perTitle.push_back(threadCpuMilliseconds() - cpuStart);
            perTitleWall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    // Uses the sum so that the compiler cannot discard the scoring calls.
    benchmark::DoNotOptimize(found);
    std::sort(perTitle.begin(), perTitle.end());
    std::sort(perTitleWall.begin(), perTitleWall.end());
    // Takes the sample at index p times the count, capped at the last one. With 3,000 samples, p =
    // 0.99 picks index 2970, leaving 29 samples above it. The input must be sorted and not empty.
    auto percentile = [](const std::vector<double>& sorted, double p) {
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
    };
    state.counters["p50_ms"] = percentile(perTitle, 0.50);
    state.counters["p99_ms"] = percentile(perTitle, 0.99);
    state.counters["max_ms"] = perTitle.back();
    state.counters["wall_p99_ms"] = percentile(perTitleWall, 0.99);
    state.counters["titles"] = static_cast<double>(set.size());
}

// Three fixed passes over 1,000 titles give 3,000 samples, within the 4,000 reserved. The time the
// library itself reports is for a whole pass, so the per-title goal is read from the counters.
BENCHMARK(BM_InterpretAndScore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tavelo
