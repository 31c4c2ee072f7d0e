/*
 * Supplies the default PlaybackSleep by converting fractional seconds to the runtime's duration
 * and awaiting its continuous-clock sleep.
 */
#include "Tavelo/playback/PlaybackSleep.h"

#include <chrono>

namespace tavelo {

rt::Async<void> defaultPlaybackSleep(double seconds) {
    const auto d = std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(seconds));
    co_await rt::sleepContinuous(d);
}

}  // namespace tavelo
