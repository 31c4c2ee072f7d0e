/*
 * Captures rendered audio as a float WAV file. openOutput() writes a 44-byte header for an empty
 * file, and each render() appends samples and has writeSizes() patch the two length fields.
 * framesWritten_ grows only after a complete write, so the header does not count a block that
 * failed.
 */
#include "Platform/audio/out/WavCaptureSink.h"

#include <cerrno>
#include <cstring>

namespace tavelo::audio {

namespace {

// Shifting out single bytes gives WAV's little-endian order on any machine.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

constexpr long kHeaderBytes = 44;

}  // namespace

WavCaptureSink::WavCaptureSink(std::filesystem::path file, Pacing pacing)
    : ClockedSink(pacing), file_(std::move(file)) {}

WavCaptureSink::~WavCaptureSink() {
    // The thread must end before the file it renders into is closed.
    stopThread();
    if (out_) std::fclose(out_);
}

bool WavCaptureSink::openOutput(const SinkFormat& format, std::string& error) {
    out_ = std::fopen(file_.c_str(), "wb");
    if (!out_) {
        error = "cannot write " + file_.string() + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t h[kHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 3);  // IEEE float
    put16(h + 22, std::uint16_t(format.channels));
    put32(h + 24, std::uint32_t(format.sampleRate));
    // Bytes per second: 48000 Hz stereo gives 384000.
    put32(h + 28, std::uint32_t(format.sampleRate * format.channels * 4));
    put16(h + 32, std::uint16_t(format.channels * 4));
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    if (std::fwrite(h, 1, sizeof h, out_) != sizeof h) {
        error = "cannot write " + file_.string();
        return false;
    }
    writeSizes();
    return true;
}

void WavCaptureSink::render(const float* samples, std::size_t frames) {
    if (!out_) return;
    const std::size_t count = frames * std::size_t(format().channels);
    // writeSizes() leaves the file position inside the header, so each append must seek first.
    std::fseek(out_, 0, SEEK_END);
    if (std::fwrite(samples, sizeof(float), count, out_) != count) return;
    framesWritten_ += std::int64_t(frames);
    writeSizes();
}

void WavCaptureSink::writeSizes() {
    const auto dataBytes = std::uint32_t(framesWritten_.load() * format().channels * 4);
    std::uint8_t v[4];
    // The RIFF size leaves out its own first 8 bytes: 100 stereo frames are 800 data bytes, stored
    // here as 836.
    put32(v, dataBytes + kHeaderBytes - 8);
    std::fseek(out_, 4, SEEK_SET);
    std::fwrite(v, 1, 4, out_);
    put32(v, dataBytes);
    std::fseek(out_, 40, SEEK_SET);
    std::fwrite(v, 1, 4, out_);
    std::fflush(out_);
}

}  // namespace tavelo::audio
