#pragma once
// Opens a station's stream a few times before the system player gets it,
// holding each connection for a short while and throwing away what arrives.
// The station's warmupAttempts, warmupDelaySeconds and warmupCooldownMinutes
// steer it. Attempts are never judged: what they saw goes to the log only.
// Main thread.

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include <map>
#include <string>

namespace tavelo {

// Returns when every attempt has ended, at once when there is nothing to do,
// and early (recording nothing) when the awaiting task is cancelled.
rt::Async<void> warmUpStream(Station station);

// One connection: sends the user agent alone, holds the connection for
// holdSeconds, then closes it.
rt::Async<void> runWarmupAttempt(std::string url, long attempt, long count, double holdSeconds);

// When each station's last complete warm-up finished. In memory only.
std::map<Uuid, rt::WallTime>& warmupCooldowns();

}  // namespace tavelo
