#pragma once
// One connection of the custom engine: the packet player it created, the
// prebuffer gate's counters, the recognition capture and the progress that the
// stall watchdog reads. Shared by the main thread, the packet delivery thread and
// the player's callback threads; see the comments on each group.

#include "Platform/audio/PcmBuffer.h"
#include "Platform/audio/StreamFormat.h"
#include "Platform/runtime/Clock.h"
#include "Tavelo/engine/output/AQRawPlayer.h"
#include "Tavelo/model/SettingsAccessors.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavelo {

class ShazamPCMDecoder;

using ShazamCaptureHandler = std::function<void(const audio::PcmBuffer&)>;

class PlaybackContext {
public:
    PlaybackContext(rt::Duration now, float volume, std::optional<double> manualPrebufferSec,
                    BufferingCurve bufferingCurve)
        : firstPacketTime(now), volume(volume), manualPrebufferSec(manualPrebufferSec),
          bufferingCurve(std::move(bufferingCurve)), lastDecodedPacketDate(now), lastRenderedBufferDate(now) {}

    // Delivery thread only.
    std::shared_ptr<AQRawPlayer> player;
    std::int64_t bytesEnqueued = 0;
    bool prebufferDone = false;
    rt::Duration firstPacketTime;
    bool isFirstPacket = true;
    double currentSampleRate = 0;
    audio::StreamFormat currentASBD;

    // Constant.
    const float volume;
    const std::optional<double> manualPrebufferSec;
    const BufferingCurve bufferingCurve;

    // Delivery thread only.
    double streamBytesPerSecond = 0;

    // Set on the delivery thread when the stream ended as a whole file: the player
    // has everything and plays it out; the main thread reads it.
    std::atomic<bool> wholeFileEnded{false};

    // Under progressLock.
    std::mutex progressLock;
    ShazamCaptureHandler shazamHandler;
    std::shared_ptr<ShazamPCMDecoder> shazamDecoder;
    rt::Duration lastDecodedPacketDate;
    std::int64_t decodedPacketBytes = 0;
    std::int64_t decodedPacketCount = 0;
    bool playbackStarted = false;
    rt::Duration lastRenderedBufferDate;
    std::int64_t renderedBufferCount = 0;
};

}  // namespace tavelo
