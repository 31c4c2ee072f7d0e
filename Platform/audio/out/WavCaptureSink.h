#pragma once
// A sink that writes what it renders to a 32-bit float WAV file (tests, captures).
// The file's sizes are kept current after every write, so it can be read while the
// sink is still open.

#include "Platform/audio/out/ClockedSink.h"

#include <cstdio>
#include <filesystem>

namespace tavelo::audio {

class WavCaptureSink final : public ClockedSink {
public:
    WavCaptureSink(std::filesystem::path file, Pacing pacing = Pacing::asFastAsFed);
    ~WavCaptureSink() override;

    const std::filesystem::path& file() const { return file_; }
    std::int64_t framesWritten() const { return framesWritten_.load(); }

private:
    bool openOutput(const SinkFormat& format, std::string& error) override;
    void render(const float* samples, std::size_t frames) override;
    void writeSizes();

    std::filesystem::path file_;
    std::FILE* out_ = nullptr;
    std::atomic<std::int64_t> framesWritten_{0};
};

}  // namespace tavelo::audio
