#pragma once
// The custom engine's buffering presets and the prebuffer gate that holds a new
// packet player back until enough audio has arrived.

#include "Platform/runtime/Clock.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/Station.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavelo {

namespace bufferingPresets {
const BufferingCurve& fast();
const BufferingCurve& standard();
const BufferingCurve& relaxed();
// aggressive → fast, relaxed → relaxed, everything else → standard.
const BufferingCurve& forMode(BufferingMode mode);
}  // namespace bufferingPresets

// The station's own buffer seconds; else, in manual mode, the stored "wifiBuffer".
std::optional<double> manualPrebufferSeconds(const Station& station);

// Display name of a format identifier ("MP3", "AAC", ..., else its four characters).
std::string audioFormatName(std::uint32_t formatId);

// The standard bitrate (kbit/s) nearest to the input; ties keep the lower one.
int nearestStandardBitrate(std::int64_t kbps);

// What the gate looks at.
struct PrebufferProgress {
    double elapsedSeconds = 0;         // since the first packet (or the last format change)
    std::int64_t bytesEnqueued = 0;    // counted toward the prebuffer
    std::optional<double> manualSeconds;
    double streamBytesPerSecond = 0;   // 0: not measured
};
// The gate, asked as each batch arrives: never within a tenth of a second of the
// first packet, then when the audio in hand holds the preset's seconds for the
// rate it arrived at, or the preset's hard time-out has passed.
bool isPrebufferSatisfied(const PrebufferProgress& progress, const BufferingCurve& curve);
// The same test without the first tenth, for a source that has handed on all it
// has until its next poll (waiting would measure nothing but that wait).
bool holdsPrebuffer(const PrebufferProgress& progress, const BufferingCurve& curve);

}  // namespace tavelo
