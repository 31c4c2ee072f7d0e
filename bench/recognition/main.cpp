// bench_recognition [SONGS] [WORKDIR] [CACHEDIR]
//
// 1. SONGS catalogued songs (default 40) and 10 unknown ones, synthesised, each
//    cut at a random place and sent through four codec chains; every excerpt is
//    fed to a session in 0.1 s steps. Prints how many were named right with the
//    offset within 0.3 s, wrong names, unknown songs named, and the median audio
//    needed for a match.
// 2. One window's search against catalogs of 1,000 and 10,000 songs: p50 and p99.
//    The other songs are synthesised too (3 minutes each, fingerprinted like
//    real audio, so keys repeat across songs as they do in music); their
//    fingerprints are cached in CACHEDIR (default: "recognition-fillers" beside
//    this program, in the build tree), so only the first run makes them.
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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

using namespace tavelo;
using namespace tavelo::recognition;
namespace fs = std::filesystem;

namespace {

// Feeds up to `maxSeconds`; the match and the seconds fed.
std::pair<std::optional<RecognitionMatch>, double> recognise(const std::shared_ptr<RecognitionService>& service,
                                                             const DecodedAudio& audio, double maxSeconds) {
    auto delegate = std::make_shared<test::RecordingDelegate>();
    RecognitionSession session(service, delegate);
    const double fed = test::feedUntilMatch(*service, session, *delegate, audio, maxSeconds);
    return {delegate->firstMatch(), fed};
}

std::optional<DecodedAudio> throughChain(test::SynthSong song, const test::EncodeChain& chain, const fs::path& dir,
                                         std::uint32_t seed) {
    if (chain.name == "opus-32k") test::addPinkNoise(song, -6, seed);
    const std::string base = (dir / ("x-" + chain.name)).string();
    if (!test::writeWav(base + ".wav", song) || !test::ffmpegEncode(base + ".wav", base + "." + chain.extension, chain.arguments))
        return std::nullopt;
    return decodeAudioFile(base + "." + chain.extension);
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

// `count` filler songs, made on up to four threads.
std::vector<CatalogSong> fillers(int count, const fs::path& cache) {
    std::vector<CatalogSong> out(static_cast<std::size_t>(count));
    std::mutex mutex;
    int next = 0;
    auto work = [&] {
        for (;;) {
            int i;
            {
                std::lock_guard lock(mutex);
                if (next >= count) return;
                i = next++;
                if (i % 500 == 0) std::fprintf(stderr, "fillers: %d of %d\n", i, count);
            }
            CatalogSong& s = out[std::size_t(i)];
            s.title = "Filler " + std::to_string(i);
            s.artist = "Bench";
            s.duration = kFillerSeconds;
            if (auto fp = fillerFingerprint(i, cache)) s.fingerprint = std::move(*fp);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min(4u, std::max(1u, std::thread::hardware_concurrency())); ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int songs = argc > 1 ? std::atoi(argv[1]) : 40;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "bench-recognition";
    const fs::path cache = argc > 3 ? fs::path(argv[3]) : fs::absolute(argv[0]).parent_path() / "recognition-fillers";
    fs::create_directories(cache);
    fs::create_directories(dir);
    std::mt19937 rng(7);

    // --- Accuracy ---
    std::vector<test::SynthSong> pcm;
    std::vector<CatalogSong> catalog;
    for (int i = 0; i < songs; ++i) {
        pcm.push_back(test::synthesizeSong(std::uint32_t(1000 + i), {60, 44100, 2, 1.0}));
        CatalogSong s;
        s.title = "Song " + std::to_string(i);
        s.artist = "Bench";
        s.duration = pcm.back().seconds();
        s.fingerprint = *fingerprintPcm(pcm.back().samples.data(), pcm.back().samples.size() / 2, 44100, 2);
        catalog.push_back(std::move(s));
    }
    const std::string catalogPath = (dir / "catalog.db").string();
    std::string error;
    if (!writeSongCatalog(catalogPath, catalog, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto service = std::make_shared<RecognitionService>(catalogPath);
    int right = 0, wrong = 0, none = 0, total = 0;
    std::vector<double> secondsToMatch;
    for (const auto& chain : test::standardEncodeChains()) {
        for (int i = 0; i < songs; ++i) {
            const double from = std::uniform_real_distribution<double>(0, 40)(rng);
            const auto audio = throughChain(cut(pcm[std::size_t(i)], from, 15), chain, dir, std::uint32_t(i));
            ++total;
            if (!audio) {
                ++none;
                continue;
            }
            const auto [match, fed] = recognise(service, *audio, 15);
            if (!match) {
                ++none;
            } else if (match->song.title != "Song " + std::to_string(i)) {
                ++wrong;
            } else if (std::abs(match->matchOffset - (from + fed)) <= 0.3) {
                ++right;
                secondsToMatch.push_back(fed);
            } else {
                ++none;  // right song, offset off
            }
        }
        std::printf("after %s: %d/%d right\n", chain.name.c_str(), right, total);
        std::fflush(stdout);
    }
    int unknownNamed = 0;
    for (int u = 0; u < 10; ++u) {
        const auto song = test::synthesizeSong(std::uint32_t(5000 + u), {30, 44100, 2, 1.0});
        const auto audio = throughChain(cut(song, 5, 15), test::standardEncodeChains()[0], dir, 0);
        if (audio && recognise(service, *audio, 15).first) ++unknownNamed;
    }
    std::sort(secondsToMatch.begin(), secondsToMatch.end());
    const double median = secondsToMatch.empty() ? 0 : secondsToMatch[secondsToMatch.size() / 2];
    std::printf("accuracy: %d/%d right with offset ±0.3 s (%.1f %%), %d wrong songs, %d unknown of 10 named, "
                "median %.1f s of audio to a match\n",
                right, total, 100.0 * right / std::max(1, total), wrong, unknownNamed, median);

    // --- Search time against 1,000 and 10,000 songs ---
    const auto window = cut(pcm[0], 20, 12);
    const auto query = *fingerprintPcm(window.samples.data(), window.samples.size() / 2, 44100, 2);
    const auto filler = fillers(10000, cache);
    for (const int size : {1000, 10000}) {
        std::vector<CatalogSong> big(filler.begin(), filler.begin() + size - 1);
        big.push_back(catalog[0]);
        // How many catalog entries share a key: what a search walks per query item.
        std::size_t items = 0;
        std::unordered_map<std::uint32_t, std::uint32_t> perKey;
        for (const auto& s : big) {
            items += s.fingerprint.size();
            for (const std::uint32_t v : s.fingerprint) ++perKey[v >> fingerprintKeyShift];
        }
        std::size_t walked = 0;
        for (const std::uint32_t v : query)
            if (auto it = perKey.find(v >> fingerprintKeyShift); it != perKey.end()) walked += it->second;
        const std::string bigPath = (dir / ("big-" + std::to_string(size) + ".db")).string();
        if (!writeSongCatalog(bigPath, big, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        auto opened = SongCatalog::open(bigPath, &error);
        if (!opened) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::vector<double> ms;
        int missed = 0;
        for (int i = 0; i < 300; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto outcome = searchCatalog(*opened, query);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            missed += !outcome.match;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("search of one %zu-item window against %zu synthesised songs (%zu items, %.1f per used key, "
                    "%.1f per query item): p50 %.2f ms, p99 %.2f ms, %d of 300 found nothing\n",
                    query.size(), big.size(), items, double(items) / double(std::max<std::size_t>(1, perKey.size())),
                    double(walked) / double(std::max<std::size_t>(1, query.size())), ms[ms.size() / 2],
                    ms[ms.size() * 99 / 100], missed);
        opened.reset();
        fs::remove(bigPath);
    }
    fs::remove_all(dir);
    return 0;
}
