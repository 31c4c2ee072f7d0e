#pragma once
// Audio fingerprints: Chromaprint's raw items (default algorithm) of 16-bit
// interleaved PCM, fed at its own rate and channel count. The catalog builder
// and the matcher make them the same way, so their items line up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recognition {

using Fingerprint = std::vector<std::uint32_t>;

// Seconds of audio per fingerprint item.
double fingerprintItemSeconds();

// Incremental fingerprinting of one piece of audio. Not thread-safe.
class Fingerprinter {
public:
    Fingerprinter();
    ~Fingerprinter();
    Fingerprinter(const Fingerprinter&) = delete;
    Fingerprinter& operator=(const Fingerprinter&) = delete;

    bool start(int sampleRate, int channels, std::string* error = nullptr);
    // `samples` counts every channel's samples.
    bool feed(const std::int16_t* samples, std::size_t count, std::string* error = nullptr);
    std::optional<Fingerprint> finish(std::string* error = nullptr);

private:
    struct Context;
    Context* context_;
};

// The fingerprint of one whole piece of PCM.
std::optional<Fingerprint> fingerprintPcm(const std::int16_t* samples, std::size_t frames, int sampleRate,
                                          int channels, std::string* error = nullptr);

}  // namespace tavelo::recognition
