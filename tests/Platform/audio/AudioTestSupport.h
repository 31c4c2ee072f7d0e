#pragma once
// Helpers for the audio tests: test streams made with the ffmpeg command-line tool,
// and measurements of decoded tones.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::audio::test {

// Runs a program (no shell) and returns its exit status; stdout/stderr go to /dev/null.
int runProgram(const std::vector<std::string>& argv);

// A fresh folder under $TMPDIR for this test's files.
std::filesystem::path makeTempDir();

// Encodes a sine tone with ffmpeg into `file`; `codecArgs` follow the input (e.g.
// {"-c:a", "libmp3lame", "-b:a", "128k"}). Empty result when ffmpeg failed.
std::vector<std::uint8_t> makeTone(const std::filesystem::path& file, double frequency, double seconds, int sampleRate,
                                   int channels, const std::vector<std::string>& codecArgs);

std::vector<std::uint8_t> readFile(const std::filesystem::path& file);

// Frequency of a tone from its rising zero crossings (first channel of interleaved
// samples), ignoring `skipFrames` frames at each end.
double toneFrequency(const std::vector<float>& interleaved, int channels, double sampleRate, std::size_t skipFrames = 0);

// The samples from the first to the last frame whose first channel reaches
// `threshold` (a recording without its silent or noisy edges).
std::vector<float> trimToLoud(const std::vector<float>& interleaved, int channels, float threshold = 0.03f);

// Longest run of frames whose first-channel magnitude stays below `threshold`
// between the first and last loud frame: a gap in what should be a steady tone.
std::size_t longestSilentRun(const std::vector<float>& interleaved, int channels, float threshold = 0.01f);

struct WavData {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::vector<float> samples;  // interleaved
};
// Reads a PCM or float WAV file; false when it is not one.
bool readWav(const std::filesystem::path& file, WavData& out);
// Reads raw signed 16-bit little-endian interleaved samples.
std::vector<float> readS16(const std::filesystem::path& file);

}  // namespace tavelo::audio::test

#include "Platform/audio/StreamFormat.h"

namespace tavelo::audio::test {

// A stream cut into packets by AudioStreamParser.
struct ParsedStream {
    StreamFormat format;
    std::vector<std::vector<std::uint8_t>> packets;
};
ParsedStream parseStream(const std::vector<std::uint8_t>& bytes);

}  // namespace tavelo::audio::test
