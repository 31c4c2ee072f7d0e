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

#include <cstdint>
#include <map>
#include <string>

namespace tavelo {

// Bounds on the station's values (they may come from a restored backup).
inline constexpr std::int64_t maxWarmupAttempts = 10;
inline constexpr double maxWarmupHoldSeconds = 30;
inline constexpr std::int64_t maxWarmupCooldownMinutes = 7 * 24 * 60;

// Returns when every attempt has ended, at once when there is nothing to do,
// and early (recording nothing) when the awaiting task is cancelled.
rt::Async<void> warmUpStream(Station station);

// One connection: sends the user agent alone, holds the connection for
// holdSeconds, then closes it.
rt::Async<void> runWarmupAttempt(std::string url, long attempt, long count, double holdSeconds);

// When each station's last complete warm-up finished. In memory only.
std::map<Uuid, rt::WallTime>& warmupCooldowns();

}  // namespace tavelo
