// tavelo-songcatalog: builds and lists the local song catalog.
//
//   tavelo-songcatalog build [--catalog PATH] MANIFEST.json
//   tavelo-songcatalog list [--catalog PATH]
//
// Exit status: 0 done, 1 a bad entry or catalog (named on stderr; the catalog
// is left untouched), 2 wrong usage.

#include "Platform/recognition/AudioFileReader.h"
#include "Platform/recognition/CatalogManifest.h"
#include "Platform/recognition/SongCatalog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tavelo::recognition;

namespace {

// The error text in build() spells this limit out as "10 s", so the two change together.
constexpr double minSongSeconds = 10;
// 16,777,216 bytes; a manifest of exactly this size still passes, since the test is a strict
// greater-than.
constexpr std::size_t maxManifestBytes = 16 * 1024 * 1024;

int usage() {
    std::fputs("usage: tavelo-songcatalog build [--catalog PATH] MANIFEST.json\n"
               "       tavelo-songcatalog list [--catalog PATH]\n",
               stderr);
    return 2;
}

int bad(const std::string& why) {
    std::fprintf(stderr, "tavelo-songcatalog: %s\n", why.c_str());
    return 1;
}

// Handles all entries before anything is written and returns at the first bad one, so a manifest
// yields a catalog of all its songs or none. Memory therefore holds the fingerprints of all the
// songs at once.
int build(const std::string& catalogPath, const std::string& manifestPath) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(manifestPath, ec);
    if (ec) return bad("cannot read " + manifestPath + ": " + ec.message());
    // Tested before the read because the whole manifest goes into one string.
    if (size > maxManifestBytes) return bad(manifestPath + ": manifest too large");
    std::ifstream in(manifestPath, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) return bad("cannot read " + manifestPath);
    std::string error;
    const auto entries = parseCatalogManifest(text, &error);
    if (!entries) return bad(manifestPath + ": " + error);

    // Relative entries are resolved against the manifest's directory: "sets/list.json" naming
    // "a.wav" gives "sets/a.wav". A bare "list.json" has an empty parent, so its entries stay
    // relative to the working directory.
    const std::filesystem::path base = std::filesystem::path(manifestPath).parent_path();
    std::vector<CatalogSong> songs;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto& entry = (*entries)[i];
        const std::filesystem::path named(entry.file);
        const std::filesystem::path file = named.is_absolute() ? named : base / named;
        // Counted from 1 for the reader: the first entry is "entry 1".
        const std::string where = "entry " + std::to_string(i + 1) + " (" + entry.file + ")";
        // Fingerprinted while it decodes: no song is ever held whole in memory.
        Fingerprinter fingerprinter;
        // The sample rate and channel count arrive with the decoded blocks, so the fingerprinter
        // starts on the first block and later blocks skip that step.
        bool started = false;
        std::string fingerprintError;
        const auto feed = [&](const std::int16_t* samples, std::size_t frames, int sampleRate, int channels) {
            if (!started && !(started = fingerprinter.start(sampleRate, channels, &fingerprintError))) return false;
            // A frame holds one sample per channel: 1024 stereo frames are passed on as 2048
            // samples.
            return fingerprinter.feed(samples, frames * std::size_t(channels), &fingerprintError);
        };
        const auto seconds = decodeAudioFile(file.string(), feed, &error);
        // A fingerprinter failure also ends up here; its own message, when there is one, takes
        // precedence over the decoder's.
        if (!seconds) return bad(where + ": " + (fingerprintError.empty() ? error : fingerprintError));
        if (*seconds < minSongSeconds) return bad(where + ": shorter than 10 s");
        const auto fp = fingerprinter.finish(&error);
        if (!fp) return bad(where + ": " + error);
        CatalogSong song;
        // Assigning through the base fills just the descriptive fields; id keeps its default of 0.
        static_cast<SongDetails&>(song) = entry;
        song.duration = *seconds;
        song.fingerprint = std::move(*fp);
        if (auto problem = songProblem(song)) return bad(where + ": " + *problem);
        songs.push_back(std::move(song));
    }
    if (!writeSongCatalog(catalogPath, songs, &error)) return bad(error);
    std::printf("%zu songs written to %s\n", songs.size(), catalogPath.c_str());
    return 0;
}

int list(const std::string& catalogPath) {
    std::string error;
    const auto catalog = SongCatalog::open(catalogPath, &error);
    if (!catalog) return bad(error);
    for (const auto& song : catalog->songs()) {
        // std::int64_t may be long or long long depending on the platform, so the cast makes the
        // argument match %lld.
        std::printf("%lld\t%s\t%s\t%.1f s\n", static_cast<long long>(song.id), song.artist.c_str(), song.title.c_str(),
                    song.duration);
    }
    return 0;
}

}  // namespace

// The command has to come first; --catalog may stand before or after the manifest, and the last
// one given wins.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string command = args[0];
    std::string catalogPath = defaultCatalogPath();
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--catalog") {
            if (i + 1 >= args.size()) return usage();
            // Steps over the value, so that it is not read again as an option or a manifest.
            catalogPath = args[++i];
        } else if (args[i].starts_with("--")) {
            return usage();
        } else {
            rest.push_back(args[i]);
        }
    }
    if (command == "build" && rest.size() == 1) return build(catalogPath, rest[0]);
    if (command == "list" && rest.empty()) return list(catalogPath);
    return usage();
}
