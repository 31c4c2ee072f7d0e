#pragma once
// A seeded song synthesiser for recognition tests: chords, bass, melody and
// drums, different for every seed and the same for the same seed. Songs are
// written as 16-bit WAV and re-encoded by ffmpeg into the codecs that stations
// send.

#include <cstdint>
#include <string>
#include <vector>

namespace tavelo::test {

struct SynthSong {
    int sampleRate = 44100;
    int channels = 2;
    std::vector<std::int16_t> samples;  // interleaved
    double seconds() const { return double(samples.size()) / channels / sampleRate; }
};

struct SynthOptions {
    double seconds = 40;
    int sampleRate = 44100;
    int channels = 2;
    double tempoFactor = 1.0;  // 1.02: the same song 2 % faster
};

// The song of `seed`.
SynthSong synthesizeSong(std::uint32_t seed, const SynthOptions& options = {});

// Writes a 16-bit PCM WAV; false when the file cannot be written.
bool writeWav(const std::string& path, const SynthSong& song);

// Pink noise (Voss-McCartney) at `decibels` relative to the song's RMS level, mixed in.
void addPinkNoise(SynthSong& song, double decibels, std::uint32_t seed);

// Re-encodes `input` into `output` with ffmpeg and the given output arguments
// (e.g. {"-c:a", "libmp3lame", "-b:a", "128k"}); false when ffmpeg failed.
bool ffmpegEncode(const std::string& input, const std::string& output, const std::vector<std::string>& arguments);

// The standard chains of the recognition tests: name and ffmpeg arguments.
struct EncodeChain {
    std::string name;
    std::string extension;
    std::vector<std::string> arguments;
};
std::vector<EncodeChain> standardEncodeChains();

}  // namespace tavelo::test
