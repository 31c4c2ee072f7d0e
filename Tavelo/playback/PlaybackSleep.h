#pragma once

#include "Platform/runtime/Task.h"

#include <functional>

namespace tavelo {

// The wait the playback coordinators are given: suspends the calling task for
// the seconds on the continuous clock. A cancelled task's wait ends at once and
// returns normally; callers test for cancellation themselves.
using PlaybackSleep = std::function<rt::Async<void>(double seconds)>;

rt::Async<void> defaultPlaybackSleep(double seconds);

}  // namespace tavelo
