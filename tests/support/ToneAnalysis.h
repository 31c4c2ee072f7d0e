#pragma once
// Checks on captured test tones: the frequency of a sine and silent gaps in it.

#include "tests/support/Files.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::test {

// Frequency of a sine in one channel of interleaved samples, from the time
// between its first and last rising zero crossings (interpolated).
inline double toneFrequency(const std::vector<float>& samples, std::size_t channels, double sampleRate,
                            std::size_t channel = 0) {
    if (channels == 0 || sampleRate <= 0) return 0;
    const std::size_t frames = samples.size() / channels;
    double first = -1, last = -1;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        const float a = samples[(i - 1) * channels + channel], b = samples[i * channels + channel];
        if (a < 0 && b >= 0) {
            const double at = double(i - 1) + double(-a) / double(b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * sampleRate / (last - first);
}

// The longest run of frames (in one channel) whose magnitude stays below `floor`.
inline std::size_t longestSilence(const std::vector<float>& samples, std::size_t channels, float floor = 1e-3f,
                                  std::size_t channel = 0) {
    if (channels == 0) return 0;
    std::size_t run = 0, longest = 0;
    for (std::size_t i = channel; i < samples.size(); i += channels) {
        run = std::fabs(samples[i]) < floor ? run + 1 : 0;
        if (run > longest) longest = run;
    }
    return longest;
}

// The tone of the last second of a float WAV capture (as the capture sink writes
// it); 0 while there is too little.
inline double capturedTone(const std::filesystem::path& wav) {
    const std::string bytes = fileText(wav);
    constexpr std::size_t header = 44;
    if (bytes.size() < header) return 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    if (channels == 0 || rate == 0) return 0;
    const std::size_t frames = (bytes.size() - header) / (4u * channels);
    if (frames < rate) return 0;
    std::vector<float> samples(std::size_t(rate) * channels);
    std::memcpy(samples.data(), bytes.data() + header + (frames - rate) * 4u * channels, samples.size() * 4);
    return toneFrequency(samples, channels, rate);
}

// Root mean square of interleaved samples from frame `from` to frame `to` (all channels).
inline double rmsLevel(const std::vector<float>& samples, std::size_t channels, std::size_t from, std::size_t to) {
    if (channels == 0) return 0;
    to = std::min(to, samples.size() / channels);
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from * channels; i < to * channels; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double((to - from) * channels));
}

// The samples of a float WAV capture as written so far, with its channel count and rate.
struct CapturedWav {
    std::size_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<float> samples;
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};
inline CapturedWav readCapturedWav(const std::filesystem::path& wav) {
    const std::string bytes = fileText(wav);
    constexpr std::size_t header = 44;
    CapturedWav out;
    if (bytes.size() < header) return out;
    std::uint16_t channels = 0;
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&out.rate, bytes.data() + 24, 4);
    out.channels = channels;
    out.samples.resize((bytes.size() - header) / 4);
    std::memcpy(out.samples.data(), bytes.data() + header, out.samples.size() * 4);
    return out;
}

}  // namespace tavelo::test
