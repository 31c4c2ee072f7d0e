#pragma once

#include "Tavelo/model/PlaybackPhase.h"

namespace tavelo {

// starting, buffering, recovering: playback was asked for but is not heard yet.
constexpr bool isBusy(PlaybackPhase phase) {
    return phase == PlaybackPhase::starting || phase == PlaybackPhase::buffering ||
           phase == PlaybackPhase::recovering;
}

// stopped, loaded, playing, failed: the outcome of a start is known.
constexpr bool isSettled(PlaybackPhase phase) {
    return phase == PlaybackPhase::stopped || phase == PlaybackPhase::loaded || phase == PlaybackPhase::playing ||
           phase == PlaybackPhase::failed;
}

const char* phaseName(PlaybackPhase phase);

}  // namespace tavelo
