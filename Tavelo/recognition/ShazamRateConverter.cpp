/*
 * Brings captured audio to a rate the recognizer takes and turns float samples into 16-bit ones.
 * convertForShazam keeps a resampler between calls, so consecutive buffers of one format continue
 * a single stream, and rebuilds it when the format differs. The reference it returns is either the
 * caller's own buffer or output_, which the next conversion overwrites, so use the result before
 * calling again.
 */
#include "Tavelo/recognition/ShazamRateConverter.h"

#include "Platform/audio/FfmpegSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tavelo {

namespace ff = audio::ff;

struct ShazamRateConverter::State {
    std::optional<audio::PcmFormat> inputFormat;  // kept even when making the converter failed
    ff::SwrPtr swr;
};

ShazamRateConverter::ShazamRateConverter() : state_(std::make_unique<State>()) {}
ShazamRateConverter::~ShazamRateConverter() = default;

const audio::PcmBuffer& ShazamRateConverter::convertForShazam(const audio::PcmBuffer& input) {
    constexpr double target = 48000.0;
    const auto& format = input.format;
    if (format.sampleRate == 44100.0 || format.sampleRate == 48000.0) return input;
    if (!(format.sampleRate > 0) || format.channels == 0 || format.channels > 8) return input;
    if (state_->inputFormat != format) {
        // Remembered before the attempt, so a format whose converter can't be made is tried once
        // and then passes through until another format arrives.
        state_->inputFormat = format;
        state_->swr.reset();
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, int(format.channels));
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, int(target), &layout, AV_SAMPLE_FMT_FLT,
                                int(format.sampleRate), 0, nullptr) == 0 &&
            swr_init(raw) == 0) {
            state_->swr.reset(raw);
            ++convertersMade_;
        } else {
            swr_free(&raw);
        }
        av_channel_layout_uninit(&layout);
    }
    if (!state_->swr) return input;
    // Room for the resampled frames plus 1024 for samples the converter still holds: 1024 frames
    // at 32000 Hz give 1.5 * 1024 + 1024 = 2560.
    const double capacity = target / format.sampleRate * double(input.frameLength()) + 1024;
    if (!(capacity < double(std::numeric_limits<int>::max() / int(format.channels)))) return input;
    output_.format = {target, format.channels};
    output_.samples.resize(std::size_t(capacity) * format.channels);
    auto* out = reinterpret_cast<std::uint8_t*>(output_.samples.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.samples.data());
    const int got = swr_convert(state_->swr.get(), &out, int(capacity), &in, int(input.frameLength()));
    if (got <= 0) return input;
    output_.samples.resize(std::size_t(got) * format.channels);
    return output_;
}

void appendInt16(const audio::PcmBuffer& buffer, std::vector<std::int16_t>& out) {
    out.reserve(out.size() + buffer.samples.size());
    for (float v : buffer.samples) {
        // NaN and infinities become silence, since clamp would let NaN through to lrintf.
        const float scaled = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) * 32767.0f : 0.0f;
        out.push_back(std::int16_t(std::lrintf(scaled)));
    }
}

}  // namespace tavelo
