#pragma once
// Decodes a local audio file (any container and codec libavformat knows) to
// 16-bit interleaved PCM at the file's own rate and channel count. Only a
// regular file is read (no device, pipe or socket, also not behind a link), and
// FFmpeg reads it through our own descriptor: it opens no URL and no other file.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Takes each piece of decoded audio in order (`frames` per channel); false stops
// the decoding as failed.
using DecodedAudioSink =
    std::function<bool(const std::int16_t* samples, std::size_t frames, int sampleRate, int channels)>;

// Decodes piece by piece, so memory stays small whatever the file's length; fails
// as soon as the audio passes maxDecodedSeconds. The seconds decoded, or nothing.
std::optional<double> decodeAudioFile(const std::string& path, const DecodedAudioSink& sink,
                                      std::string* error = nullptr);

// The whole file in memory.
std::optional<DecodedAudio> decodeAudioFile(const std::string& path, std::string* error = nullptr);

}  // namespace tavelo::recognition
