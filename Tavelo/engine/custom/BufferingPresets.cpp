/*
 * Holds the buffering presets and decides whether enough audio has arrived to begin playing. The
 * gate compares the bytes in hand with a number of seconds, which is either set by hand or picked
 * from a preset by how fast the audio came in. Small helpers name formats and round bitrates.
 */
#include "Tavelo/engine/custom/BufferingPresets.h"

#include "Platform/audio/StreamFormat.h"
#include "Platform/foundation/SettingsStore.h"

#include <array>
#include <cstdlib>
#include <limits>

namespace tavelo {

namespace bufferingPresets {

// In each list of pairs the ratios fall, and the last is 0.0. holdsPrebuffer() takes the first
// step that fits, so a new step must keep that order, and the closing 0.0 catches slow streams.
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
    // The station's own value wins in every mode. An empty result leaves the choice to the
    // preset's steps.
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
    // Unknown identifiers are read as four characters, highest byte first: 0x61626364 becomes
    // "abcd".
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) name.push_back(char((formatId >> shift) & 0xFF));
    return name;
}

int nearestStandardBitrate(std::int64_t kbps) {
    static constexpr std::array<int, 13> standard{32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    int best = standard[0];
    for (std::size_t i = 1; i < standard.size(); ++i) {
        // The strict comparison keeps the earlier, lower rate on a tie: 120 is 8 away from both
        // 112 and 128 and gives 112. Inputs beyond the table end at 32 or 320.
        if (std::llabs(standard[i] - kbps) < std::llabs(best - kbps)) best = standard[i];
    }
    return best;
}

bool isPrebufferSatisfied(const PrebufferProgress& p, const BufferingCurve& curve) {
    // The first tenth of a second measures how fast audio arrives: a burst parsed
    // into many batches at once is read as one arrival, not as an endless ratio.
    if (p.elapsedSeconds <= 0.1) return false;
    return holdsPrebuffer(p, curve);
}

bool holdsPrebuffer(const PrebufferProgress& p, const BufferingCurve& curve) {
    // Checked before the time-out, so waiting alone never opens the gate with nothing to play.
    if (p.bytesEnqueued <= 0) return false;
    if (p.elapsedSeconds > curve.hardTimeout) return true;
    const double bytes = double(p.bytesEnqueued);
    if (p.manualSeconds) {
        // An unmeasured rate is taken as 16000 bytes per second, or 128 kbit/s, so 5 manual
        // seconds then need 80000 bytes.
        const double rate = p.streamBytesPerSecond > 0 ? p.streamBytesPerSecond : 16000.0;
        return bytes >= *p.manualSeconds * rate;
    }
    // Without a rate, bytes cannot be turned into seconds, so elapsed time decides.
    if (p.streamBytesPerSecond <= 0) return p.elapsedSeconds >= curve.unknownFormatFloor;
    // Audio that took no measurable time came faster than any step.
    const double ratio = p.elapsedSeconds > 0 ? bytes / p.elapsedSeconds / p.streamBytesPerSecond
                                              : std::numeric_limits<double>::infinity();
    double seconds = curve.unknownFormatFloor;
    for (const auto& step : curve.wifiRatioSteps) {
        // With steps {3.0, 3.0} and {1.5, 4.0}, 60000 bytes in 2 seconds of a 16000 bytes per
        // second stream give a ratio of 1.875. The second step applies and asks for 64000 bytes,
        // so the gate stays shut.
        if (ratio >= step.ratio) {
            seconds = step.seconds;
            break;
        }
    }
    return bytes >= p.streamBytesPerSecond * seconds;
}

}  // namespace tavelo
