#include "Tavelo/engine/output/ShazamPCMDecoder.h"

#include <algorithm>

namespace tavelo {

void ShazamPCMDecoder::mixToMono(audio::PcmBuffer& buffer) {
    const std::size_t channels = buffer.format.channels;
    if (channels <= 1) return;
    const std::size_t frames = buffer.frameLength();
    const float scale = 1.0f / float(channels);  // the mean never leaves the channels' range
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += buffer.samples[f * channels + c];
        buffer.samples[f] = sum * scale;
    }
    buffer.samples.resize(frames);
    buffer.format.channels = 1;
}

void ShazamPCMDecoder::decode(const audio::StreamFormat& format, const std::uint8_t* bytes, std::uint32_t byteCount,
                              std::uint32_t packetCount, const audio::PacketDescription* descriptions,
                              const Handler& handler) {
    if (format.formatId == 0 || !(format.sampleRate > 0) || byteCount == 0 || packetCount == 0 || !bytes) return;
    std::lock_guard lock(lock_);

    if (!converter_ || format.formatId != currentFormatID_ || format.sampleRate != currentSampleRate_) {
        converter_.reset();
        currentFormatID_ = format.formatId;
        currentSampleRate_ = format.sampleRate;
        // On failure the format stays silent until the identifier or the rate changes.
        // The source's channels: FFmpeg's own mono down-mix (0.7071 per channel of
        // a stereo pair) clips loud masters, which then go unrecognised.
        converter_ = audio::PcmConverter::create(format, 0);
    }
    if (!converter_) return;

    const std::uint64_t capacity =
        std::uint64_t(packetCount) * std::max<std::uint64_t>(format.framesPerPacket, 1024);
    if (capacity > maxOutputFrames) return;

    std::span<const audio::PacketDescription> descs;
    if (descriptions) {
        inputDescs_.assign(descriptions, descriptions + packetCount);
        descs = inputDescs_;
    }
    auto result = converter_->convert(bytes, byteCount, descs);
    auto& buffer = result.buffer;
    if (buffer.format.channels == 0) return;
    mixToMono(buffer);
    if (buffer.samples.size() > capacity) buffer.samples.resize(capacity);
    if (buffer.frameLength() == 0) return;
    if (handler) handler(buffer);
}

}  // namespace tavelo
