#include "Tavelo/engine/custom/BufferingPresets.h"

#include "Platform/audio/StreamFormat.h"
#include "Platform/foundation/SettingsStore.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tavelo {

namespace bufferingPresets {

const BufferingCurve& fast() {
    static const BufferingCurve curve{
        {{3.0, 0.5}, {1.5, 1.0}, {1.1, 2.0}, {0.0, 3.0}},
        {{3.0, 1.0}, {1.5, 2.0}, {1.1, 3.0}, {0.0, 5.0}},
        0.5, 6.0, 1.5, 3.0, 3, 8.0};
    return curve;
}

const BufferingCurve& standard() {
    static const BufferingCurve curve{
        {{3.0, 3.0}, {1.5, 4.0}, {1.1, 5.0}, {0.0, 7.0}},
        {{3.0, 4.0}, {1.5, 6.0}, {1.1, 7.0}, {0.0, 9.0}},
        2.0, 6.0, 4.0, 6.0, 2, 10.0};
    return curve;
}

const BufferingCurve& relaxed() {
    static const BufferingCurve curve{
        {{3.0, 5.0}, {1.5, 7.0}, {1.1, 9.0}, {0.0, 12.0}},
        {{3.0, 7.0}, {1.5, 10.0}, {0.0, 16.0}},
        4.0, 8.0, 8.0, 12.0, 2, 15.0};
    return curve;
}

const BufferingCurve& forMode(BufferingMode mode) {
    switch (mode) {
    case BufferingMode::aggressive: return fast();
    case BufferingMode::relaxed: return relaxed();
    default: return standard();
    }
}

}  // namespace bufferingPresets

std::optional<double> manualPrebufferSeconds(const Station& station) {
    if (station.wifiBuffer) return double(*station.wifiBuffer);
    if (readBufferingMode() == BufferingMode::manual) {
        return foundation::SettingsStore::standard().doubleValue("wifiBuffer");
    }
    return std::nullopt;
}

std::string audioFormatName(std::uint32_t formatId) {
    switch (formatId) {
    case audio::formatid::mp3: return "MP3";
    case audio::formatid::aac:
    case audio::formatid::heAac:
    case audio::formatid::heAacV2: return "AAC";
    case audio::formatid::alac: return "ALAC";
    case audio::formatid::flac: return "FLAC";
    case audio::formatid::lpcm: return "PCM";
    default: break;
    }
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) name.push_back(char((formatId >> shift) & 0xFF));
    return name;
}

int nearestStandardBitrate(std::int64_t kbps) {
    static constexpr std::array<int, 13> standard{32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    int best = standard[0];
    for (std::size_t i = 1; i < standard.size(); ++i) {
        if (std::llabs(standard[i] - kbps) < std::llabs(best - kbps)) best = standard[i];
    }
    return best;
}

bool isPrebufferSatisfied(const PrebufferProgress& p, const BufferingCurve& curve) {
    if (p.bytesEnqueued <= 0) return false;
    if (p.elapsedSeconds > curve.hardTimeout) return true;
    const double bytes = double(p.bytesEnqueued);
    if (p.manualSeconds) {
        const double rate = p.streamBytesPerSecond > 0 ? p.streamBytesPerSecond : 16000.0;
        return bytes >= *p.manualSeconds * rate;
    }
    if (p.streamBytesPerSecond <= 0) return p.elapsedSeconds >= curve.unknownFormatFloor;
    // The arrival ratio is taken over no less than a tenth of a second. A server's
    // burst arrives at once: read as having taken that long, it asks for no less
    // audio than its real ratio would, and the gate opens on the batch that brings
    // that audio, without waiting for the clock.
    constexpr double shortestMeasure = 0.1;
    const double ratio = bytes / std::max(p.elapsedSeconds, shortestMeasure) / p.streamBytesPerSecond;
    double seconds = curve.unknownFormatFloor;
    for (const auto& step : curve.wifiRatioSteps) {
        if (ratio >= step.ratio) {
            seconds = step.seconds;
            break;
        }
    }
    return bytes >= p.streamBytesPerSecond * seconds;
}

}  // namespace tavelo
