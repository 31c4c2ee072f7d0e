// bench_recognition [--large] [--open-only] [SONGS] [WORKDIR] [CACHEDIR]
//
// With --open-only, just the open time of filler catalogs of 1,000 and (with
// --large) 10,000 songs: the first open and the median of a few more.
//
// SONGS catalogued songs (default 40) and as many unknown ones are synthesised;
// each is cut at a random place and sent through four codec chains (the opus
// one with pink noise added), which gives the hit and the miss excerpts. The
// same excerpts are then recognised against catalogs of the SONGS songs alone,
// of 1,000 songs and, with --large, of 10,000 songs; the bigger catalogs are
// the SONGS songs plus filler songs, so every hit excerpt's song is in each.
// Per catalog:
//  - the time to open and check it, which the first search after start waits for;
//  - accuracy: every excerpt fed to a session in 0.1 s steps (at most 15 s):
//    hits named right with the offset within 0.3 s, wrong songs, none, the
//    median audio needed; misses named (false matches);
//  - search time: one search of each excerpt's first 12 s (the window a
//    session searches once it is full), hits and misses apart, p50 and p95
//    over a few rounds after one untimed round.
// Fillers are 3 minutes each, fingerprinted like real audio, so keys repeat
// across songs as they do in music. Their fingerprints are cached in CACHEDIR
// (default: "recognition-fillers" beside this program, in the build tree):
// the first run makes them, which takes minutes for 10,000.
#include "Platform/recognition/AudioFileReader.h"
#include "Platform/recognition/CatalogMatcher.h"
#include "Platform/recognition/RecognitionSession.h"
#include "Platform/recognition/SongCatalog.h"
#include "tests/Platform/recognition/RecognitionRig.h"
#include "tests/support/SongSynth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace tavelo;
using namespace tavelo::recognition;
namespace fs = std::filesystem;

namespace {

constexpr double kSongSeconds = 60;
constexpr double kExcerptSeconds = 15;
constexpr double kLatestStart = 40;
constexpr int kTimedRounds = 3;

// Feeds up to `maxSeconds`; the match and the seconds fed.
std::pair<std::optional<RecognitionMatch>, double> recognise(const std::shared_ptr<RecognitionService>& service,
                                                             const DecodedAudio& audio, double maxSeconds) {
    auto delegate = std::make_shared<test::RecordingDelegate>();
    RecognitionSession session(service, delegate);
    const double fed = test::feedUntilMatch(*service, session, *delegate, audio, maxSeconds);
    return {delegate->firstMatch(), fed};
}

// Writes `song` through `chain` to `base`.<extension>; the file, or nothing when ffmpeg failed.
std::optional<std::string> throughChain(test::SynthSong song, const test::EncodeChain& chain, const std::string& base,
                                        std::uint32_t seed) {
    if (chain.name == "opus-32k") test::addPinkNoise(song, -6, seed);
    const std::string encoded = base + "." + chain.extension;
    const bool ok = test::writeWav(base + ".wav", song) && test::ffmpegEncode(base + ".wav", encoded, chain.arguments);
    std::error_code ignored;
    fs::remove(base + ".wav", ignored);
    if (!ok) return std::nullopt;
    return encoded;
}

test::SynthSong cut(const test::SynthSong& song, double from, double seconds) {
    test::SynthSong out = song;
    const auto first = std::size_t(from * song.sampleRate) * std::size_t(song.channels);
    const auto count = std::size_t(seconds * song.sampleRate) * std::size_t(song.channels);
    out.samples.assign(song.samples.begin() + std::ptrdiff_t(first),
                       song.samples.begin() + std::ptrdiff_t(std::min(song.samples.size(), first + count)));
    return out;
}

constexpr double kFillerSeconds = 180;
constexpr int kFillerRate = 11025;  // the fingerprinter's own rate: nothing to resample

// Fingerprint of filler song `index`, from the cache or made and cached.
std::optional<Fingerprint> fillerFingerprint(int index, const fs::path& cache) {
    const fs::path file = cache / ("filler-" + std::to_string(index) + "-" + std::to_string(int(kFillerSeconds)) + "-" +
                                   std::to_string(kFillerRate) + ".fp");
    if (std::ifstream in{file, std::ios::binary}) {
        Fingerprint fp(fs::file_size(file) / sizeof(Fingerprint::value_type));
        if (in.read(reinterpret_cast<char*>(fp.data()), std::streamsize(fp.size() * sizeof(Fingerprint::value_type))) &&
            !fp.empty())
            return fp;
    }
    const auto song = test::synthesizeSong(std::uint32_t(500000 + index), {kFillerSeconds, kFillerRate, 1, 1.0});
    auto fp = fingerprintPcm(song.samples.data(), song.samples.size(), song.sampleRate, 1);
    if (!fp) return std::nullopt;
    const fs::path partial = file.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(fp->data()), std::streamsize(fp->size() * sizeof(Fingerprint::value_type)));
        if (!out) return fp;
    }
    std::error_code ignored;
    fs::rename(partial, file, ignored);
    return fp;
}

// Runs work(0) … work(count - 1) on up to four threads.
template <class Work>
void onThreads(std::size_t count, const Work& work) {
    std::mutex mutex;
    std::size_t next = 0;
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next >= count) return;
                i = next++;
            }
            work(i);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min(4u, std::max(1u, std::thread::hardware_concurrency())); ++t)
        threads.emplace_back(worker);
    for (auto& t : threads) t.join();
}

// `count` filler songs.
std::vector<CatalogSong> fillers(int count, const fs::path& cache) {
    std::vector<CatalogSong> out(static_cast<std::size_t>(count));
    onThreads(out.size(), [&](std::size_t i) {
        if (i % 500 == 0) std::fprintf(stderr, "fillers: %zu of %d\n", i, count);
        CatalogSong& s = out[i];
        s.title = "Filler " + std::to_string(i);
        s.artist = "Bench";
        s.duration = kFillerSeconds;
        if (auto fp = fillerFingerprint(int(i), cache)) s.fingerprint = std::move(*fp);
    });
    return out;
}

// One excerpt on disk: of catalogued song `song` (its title), or of an unknown one.
struct Excerpt {
    std::string file;
    std::size_t chain = 0;
    std::optional<std::string> title;  // nothing: not in any catalog
    double from = 0;                   // seconds into the song
    Fingerprint window;                // of its first 12 s: what the timed searches look up
};

struct Percentiles {
    double p50 = 0, p95 = 0;
};
Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

struct Row {
    std::size_t songs = 0;
    int hits = 0, right = 0, wrong = 0, offsetOff = 0, unnamed = 0;
    std::vector<int> rightPerChain, hitsPerChain;
    double medianSecondsToMatch = 0;
    int misses = 0, missesNamed = 0;
    Percentiles hitMs, missMs;
    int hitSearchesFound = 0, hitSearches = 0, missSearchesFound = 0, missSearches = 0;
    double itemsPerKey = 0, walkedPerQueryItem = 0;
    double openSeconds = 0;
};

// Accuracy and search time of every excerpt against `songs`; nothing when the catalog cannot be written.
std::optional<Row> measure(const std::vector<CatalogSong>& songs, const std::vector<Excerpt>& excerpts,
                           std::size_t chains, const fs::path& dir) {
    std::string error;
    const std::string path = (dir / ("catalog-" + std::to_string(songs.size()) + ".db")).string();
    if (!writeSongCatalog(path, songs, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    Row row;
    row.songs = songs.size();
    row.rightPerChain.assign(chains, 0);
    row.hitsPerChain.assign(chains, 0);

    // How many catalog entries share a key: what a search walks per query item.
    std::size_t items = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> perKey;
    for (const auto& s : songs) {
        items += s.fingerprint.size();
        for (const std::uint32_t v : s.fingerprint) ++perKey[v >> fingerprintKeyShift];
    }
    std::size_t walked = 0, queried = 0;
    for (const auto& e : excerpts) {
        queried += e.window.size();
        for (const std::uint32_t v : e.window)
            if (auto it = perKey.find(v >> fingerprintKeyShift); it != perKey.end()) walked += it->second;
    }
    row.itemsPerKey = double(items) / double(std::max<std::size_t>(1, perKey.size()));
    row.walkedPerQueryItem = double(walked) / double(std::max<std::size_t>(1, queried));
    perKey.clear();

    // Accuracy, through sessions as the player runs them. The service opens the
    // catalog first, timed on its own: a session's first search would otherwise
    // wait for it, and the match offset rightly counts that wait as time the song
    // played on, which reads as an offset off here where the excerpt stands still.
    {
        auto service = std::make_shared<RecognitionService>(path);
        bool opened = false;
        const auto opening = std::chrono::steady_clock::now();
        service->queue().sync([&] { opened = service->catalog(&error) != nullptr; });
        row.openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
        if (!opened) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return std::nullopt;
        }
        std::vector<double> secondsToMatch;
        for (const auto& e : excerpts) {
            const auto audio = decodeAudioFile(e.file, &error);
            if (!audio) std::fprintf(stderr, "%s: %s\n", e.file.c_str(), error.c_str());
            const auto [match, fed] = audio ? recognise(service, *audio, kExcerptSeconds)
                                            : std::pair<std::optional<RecognitionMatch>, double>{std::nullopt, 0.0};
            // Every hit not named right and every miss named, so a change in the figures can be traced.
            const auto tell = [&, &match = match, fed = fed](const char* what) {
                std::fprintf(stderr, "  %zu songs: %s from %.1f s: %s (%s at %.1f s, bit error rate %.3f, after %.1f s)\n",
                             songs.size(), fs::path(e.file).filename().c_str(), e.from, what,
                             match ? match->song.title.c_str() : "-", match ? match->matchOffset - fed : 0.0,
                             match ? match->bitErrorRate : 0.0, fed);
            };
            if (!e.title) {
                ++row.misses;
                if (match) {
                    ++row.missesNamed;
                    tell("unknown song named");
                }
                continue;
            }
            ++row.hits;
            ++row.hitsPerChain[e.chain];
            if (!match) {
                ++row.unnamed;
                tell("not named");
            } else if (match->song.title != *e.title) {
                ++row.wrong;
                tell("wrong song");
            } else if (std::abs(match->matchOffset - (e.from + fed)) <= 0.3) {
                ++row.right;
                ++row.rightPerChain[e.chain];
                secondsToMatch.push_back(fed);
            } else {
                ++row.offsetOff;
                tell("offset off");
            }
        }
        row.medianSecondsToMatch = percentiles(secondsToMatch).p50;
    }

    std::fprintf(stderr, "  sessions done\n");

    // Search time, hits and misses apart.
    auto opened = SongCatalog::open(path, &error);
    if (!opened) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    std::vector<double> hitMs, missMs;
    for (int round = 0; round <= kTimedRounds; ++round) {
        for (const auto& e : excerpts) {
            if (e.window.empty()) continue;
            const auto start = std::chrono::steady_clock::now();
            const auto outcome = searchCatalog(*opened, e.window);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (round == 0) continue;  // warms the page cache
            const bool found = outcome.match.has_value();
            if (e.title) {
                hitMs.push_back(ms);
                ++row.hitSearches;
                row.hitSearchesFound += found && outcome.match->song->title == *e.title;
            } else {
                missMs.push_back(ms);
                ++row.missSearches;
                row.missSearchesFound += found;
            }
        }
    }
    row.hitMs = percentiles(std::move(hitMs));
    row.missMs = percentiles(std::move(missMs));
    opened.reset();
    fs::remove(path);
    return row;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double percent(int part, int whole) { return 100.0 * part / std::max(1, whole); }

// Open times of filler catalogs, nothing else: what the first search after start waits for.
int measureOpening(bool large, const fs::path& dir, const fs::path& cache) {
    constexpr int kOpenRounds = 5;
    const std::vector<std::size_t> sizes = large ? std::vector<std::size_t>{1000, 10000} : std::vector<std::size_t>{1000};
    const auto filler = fillers(int(sizes.back()), cache);
    std::printf("opening a catalog (first open, then the median of %d more):\n", kOpenRounds);
    for (const std::size_t size : sizes) {
        const std::vector<CatalogSong> songs(filler.begin(), filler.begin() + std::ptrdiff_t(size));
        const std::string path = (dir / ("open-" + std::to_string(size) + ".db")).string();
        std::string error;
        if (!writeSongCatalog(path, songs, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::vector<double> seconds;
        for (int round = 0; round <= kOpenRounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const auto opened = SongCatalog::open(path, &error);
            seconds.push_back(secondsSince(start));
            if (!opened) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
        const double first = seconds.front();
        seconds.erase(seconds.begin());
        std::sort(seconds.begin(), seconds.end());
        std::printf("%7zu | %.3f s first, %.3f s median\n", size, first, seconds[seconds.size() / 2]);
        fs::remove(path);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool large = false, openOnly = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) {
            large = true;
        } else if (std::strcmp(argv[i], "--open-only") == 0) {
            openOnly = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: bench_recognition [--large] [--open-only] [SONGS] [WORKDIR] [CACHEDIR]\n");
            return 2;
        } else {
            positional.emplace_back(argv[i]);
        }
    }
    const int songs = std::max(1, positional.size() > 0 ? std::atoi(positional[0].c_str()) : 40);
    const fs::path dir = positional.size() > 1 ? fs::path(positional[1]) : fs::temp_directory_path() / "bench-recognition";
    const fs::path cache = positional.size() > 2 ? fs::path(positional[2])
                                                 : fs::absolute(argv[0]).parent_path() / "recognition-fillers";
    fs::create_directories(cache);
    fs::create_directories(dir);
    if (openOnly) {
        const int status = measureOpening(large, dir, cache);
        fs::remove_all(dir);
        return status;
    }
    std::mt19937 rng(7);
    const auto chains = test::standardEncodeChains();

    // --- The catalogued songs, and excerpts of them and of unknown songs ---
    // Song k < songs is catalogued song k, the others unknown; each gets one excerpt per chain.
    const std::size_t count = std::size_t(songs), perSong = chains.size();
    std::vector<double> from(2 * count * perSong);
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::size_t c = 0; c < perSong; ++c) {
            for (std::size_t i = 0; i < count; ++i)
                from[(half * count + i) * perSong + c] = std::uniform_real_distribution<double>(0, kLatestStart)(rng);
        }
    }
    std::vector<CatalogSong> catalog(count);
    std::vector<Excerpt> made(from.size());
    const auto started = std::chrono::steady_clock::now();
    onThreads(2 * count, [&](std::size_t k) {
        const bool isKnown = k < count;
        const std::size_t i = isKnown ? k : k - count;
        const auto song = test::synthesizeSong(std::uint32_t((isKnown ? 1000 : 5000) + i), {kSongSeconds, 44100, 2, 1.0});
        const std::string name = (isKnown ? "hit-" : "miss-") + std::to_string(i);
        if (isKnown) {
            CatalogSong& s = catalog[i];
            s.title = "Song " + std::to_string(i);
            s.artist = "Bench";
            s.duration = song.seconds();
            if (auto fp = fingerprintPcm(song.samples.data(), song.samples.size() / 2, 44100, 2)) s.fingerprint = *fp;
        }
        for (std::size_t c = 0; c < perSong; ++c) {
            Excerpt& e = made[k * perSong + c];
            e.chain = c;
            e.from = from[k * perSong + c];
            if (isKnown) e.title = "Song " + std::to_string(i);
            const auto file = throughChain(cut(song, e.from, kExcerptSeconds), chains[c],
                                           (dir / (name + "-" + chains[c].name)).string(),
                                           std::uint32_t(isKnown ? i : 9000 + i));
            if (!file) continue;
            e.file = *file;
            if (const auto audio = decodeAudioFile(e.file)) {
                const auto frames = std::min(audio->samples.size() / std::size_t(audio->channels),
                                             std::size_t(RecognitionSession::windowSeconds * audio->sampleRate));
                if (auto fp = fingerprintPcm(audio->samples.data(), frames, audio->sampleRate, audio->channels))
                    e.window = std::move(*fp);
            }
        }
    });
    std::vector<Excerpt> excerpts;
    for (auto& e : made) {
        if (!e.file.empty()) excerpts.push_back(std::move(e));
    }
    if (excerpts.size() < made.size())
        std::fprintf(stderr, "%zu excerpts could not be encoded (ffmpeg)\n", made.size() - excerpts.size());
    std::fprintf(stderr, "excerpts made in %.0f s\n", secondsSince(started));

    // --- Each catalog size ---
    std::vector<std::size_t> sizes = {std::size_t(songs)};
    for (const std::size_t size : {std::size_t(1000), std::size_t(10000)}) {
        if (size > std::size_t(songs) && (size <= 1000 || large)) sizes.push_back(size);
    }
    const auto filler = fillers(int(sizes.back() - std::size_t(songs)), cache);
    std::vector<Row> rows;
    for (const std::size_t size : sizes) {
        std::fprintf(stderr, "catalog of %zu songs\n", size);
        std::vector<CatalogSong> all(filler.begin(), filler.begin() + std::ptrdiff_t(size - std::size_t(songs)));
        all.insert(all.end(), catalog.begin(), catalog.end());
        const auto measuring = std::chrono::steady_clock::now();
        const auto row = measure(all, excerpts, chains.size(), dir);
        if (!row) return 1;
        std::fprintf(stderr, "measured in %.0f s\n", secondsSince(measuring));
        rows.push_back(*row);
    }

    std::printf("%d catalogued songs, %d unknown ones; one %.0f s excerpt of each through each of", songs, songs,
                kExcerptSeconds);
    for (const auto& c : chains) std::printf(" %s", c.name.c_str());
    std::printf(" (pink noise at -6 dB before opus)\n\n");
    std::printf("catalog | hits right (offset ±0.3 s) | wrong song | offset off | not named | median audio to match | "
                "misses named (false match) | hit search p50 / p95 | miss search p50 / p95\n");
    for (const auto& r : rows) {
        std::printf("%7zu | %4d/%-4d %5.1f %% | %10d | %10d | %9d | %19.1f s | %4d/%-4d %5.1f %% | %8.2f / %6.2f ms | "
                    "%8.2f / %6.2f ms\n",
                    r.songs, r.right, r.hits, percent(r.right, r.hits), r.wrong, r.offsetOff, r.unnamed, r.medianSecondsToMatch,
                    r.missesNamed, r.misses, percent(r.missesNamed, r.misses), r.hitMs.p50, r.hitMs.p95, r.missMs.p50,
                    r.missMs.p95);
    }
    std::printf("\nhits right per chain:\n");
    for (const auto& r : rows) {
        std::printf("%7zu |", r.songs);
        for (std::size_t c = 0; c < chains.size(); ++c)
            std::printf(" %s %d/%d", chains[c].name.c_str(), r.rightPerChain[c], r.hitsPerChain[c]);
        std::printf("\n");
    }
    std::printf("\none search of each excerpt's first %.0f s, %d timed rounds after one untimed:\n",
                RecognitionSession::windowSeconds, kTimedRounds);
    for (const auto& r : rows) {
        std::printf("%7zu | hits named the right song %d/%d, misses named %d/%d; %.1f entries per used key, %.1f walked per "
                    "query item\n",
                    r.songs, r.hitSearchesFound, r.hitSearches, r.missSearchesFound, r.missSearches, r.itemsPerKey,
                    r.walkedPerQueryItem);
    }
    std::printf("\nopening and checking the catalog (once, before the first search):\n");
    for (const auto& r : rows) std::printf("%7zu | %.2f s\n", r.songs, r.openSeconds);
    fs::remove_all(dir);
    return 0;
}
