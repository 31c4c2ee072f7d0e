#pragma once
// Decodes a whole audio file (any container and codec libavformat knows) to
// 16-bit interleaved PCM at the file's own rate and channel count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recognition {

struct DecodedAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
    double seconds() const {
        return sampleRate > 0 && channels > 0 ? double(samples.size()) / channels / sampleRate : 0;
    }
};

// Files longer than this are refused (a catalog song is a song, not a stream dump).
inline constexpr double maxDecodedSeconds = 60 * 60;

std::optional<DecodedAudio> decodeAudioFile(const std::string& path, std::string* error = nullptr);

}  // namespace tavelo::recognition
