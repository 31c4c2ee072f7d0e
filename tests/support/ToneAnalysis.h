#pragma once
// Checks on captured test tones: the frequency of a sine and silent gaps in it.

#include <cmath>
#include <cstddef>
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

}  // namespace tavelo::test
