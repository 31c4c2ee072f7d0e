/*
 * Runs a station's warm-up as a row of streaming transfers, one after another. warmUpStream bounds
 * the station's values, checks the URL and the cooldown, then awaits runWarmupAttempt for each
 * attempt. Within an attempt the network callbacks gather the outcome under a mutex and a promise
 * hands it to the waiting coroutine, while a main-queue timer or a cancellation closes the
 * connection. The cooldown map outlives the calls and gets a new time only after a full,
 * uncancelled run.
 */
#include "Tavelo/engine/system/StreamWarmup.h"

#include "Platform/net/ParsedURL.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/HttpDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tavelo {

namespace {

const log::Logger& warmupLogger() {
    static const log::Logger& logger = *new log::Logger(makeLogger("StreamWarmup"));  // never destroyed: threads log at exit
    return logger;
}

// The hold time is the planned one, not a measured one. Attempt 2 of 3 with a hold of 2.5 gives
// "warmup 2/3 closed after 2.5s".
std::string closedAfterLine(long i, long n, double h) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "warmup %ld/%ld closed after %.*fs", i, n, 1, h);
    return buffer;
}

// The two flags are separate because a transfer can bring a response and still end with an error.
// A status of -1 means that no usable one arrived.
struct AttemptOutcome {
    bool gotResponse = false;
    long status = -1;
    bool endedCleanly = false;
};

}  // namespace

// There is no lock around the map, so it must be used on the main thread only.
std::map<Uuid, rt::WallTime>& warmupCooldowns() {
    static std::map<Uuid, rt::WallTime> cooldowns;
    return cooldowns;
}

rt::Async<void> runWarmupAttempt(std::string url, long attempt, long count, double holdSeconds) {
    // Both limits outlast the hold, so the timer below normally closes the connection first. A
    // hold of 1 s gives 5 s idle and 11 s in total, one of 30 s gives 32 s and 40 s.
    const double timeoutSeconds = std::max(holdSeconds + 2.0, 5.0);
    net::Request request;
    request.url = url;
    request.userAgent = userAgent();
    request.useCookies = true;
    request.idleTimeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    request.totalTimeout = std::chrono::milliseconds(static_cast<long long>((10.0 + holdSeconds) * 1000));

    // The network thread fills this in; the promise brings the end to the main queue.
    struct Shared {
        std::mutex mutex;
        AttemptOutcome outcome;
    };
    // The callbacks share ownership, so the outcome stays valid for as long as one of them exists.
    auto shared = std::make_shared<Shared>();
    rt::Promise<AttemptOutcome> finished;
    auto done = finished.future();
    net::TransferHandle handle = sharedSession().stream(
        request, {
                     .onResponse =
                         [shared](const net::ResponseHead& head) {
                             std::lock_guard lock(shared->mutex);
                             shared->outcome.gotResponse = true;
                             shared->outcome.status = head.statusCode > 0 ? head.statusCode : -1;
                             return true;
                         },
                     .onData = [](std::string_view) { return true; },  // discarded
                     .onComplete =
                         [shared, finished](const net::Error& error) {
                             // The copy is made under the lock, but the promise is set after its
                             // release, so whatever that wakes never runs with the mutex held.
                             AttemptOutcome outcome;
                             {
                                 std::lock_guard lock(shared->mutex);
                                 shared->outcome.endedCleanly = error.ok();
                                 outcome = shared->outcome;
                             }
                             finished.set(outcome);
                         },
                 });
    // Closes the connection after the hold time, whatever it is doing.
    rt::Cancellable closeAfterHold = rt::mainQueue().postAfter(
        std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(holdSeconds)),
        [handle] { handle.cancel(); });
    // Stop or another station ends the transfer at once, not after the hold.
    done.cancelWith([handle] { handle.cancel(); });
    const AttemptOutcome outcome = co_await done;
    // A transfer that ended early would otherwise leave the timer queued with its handle: 29 s
    // more for a 30 s hold that ended after one.
    closeAfterHold.cancel();
    handle.cancel();
    // The status itself is not judged here, so a 404 whose transfer ends without an error is
    // logged like a 200.
    if (outcome.gotResponse && outcome.endedCleanly) {
        warmupLogger().debug("warmup " + std::to_string(attempt) + "/" + std::to_string(count) +
                             " status=" + std::to_string(outcome.status));
    } else {
        warmupLogger().debug(closedAfterLine(attempt, count, holdSeconds));
    }
}

rt::Async<void> warmUpStream(Station station) {
    // The values may come from a restored backup: bounded so that a start is never held for long.
    const std::int64_t requested = station.warmupAttempts.value_or(0);
    if (requested < 1) co_return;
    // The minimum is taken in 64 bits before the value is narrowed, since long may have only 32. A
    // request for 25 attempts becomes 10.
    const long attempts = static_cast<long>(std::min<std::int64_t>(requested, maxWarmupAttempts));
    const std::string url = station.effectiveStreamURL();
    const auto parsed = net::ParsedURL::parse(url);
    if (url.empty() || !parsed || !parsed->isHTTP() || parsed->host.empty()) co_return;

    const rt::WallTime now = rt::mainQueue().clock().wallNow();
    if (station.warmupCooldownMinutes && *station.warmupCooldownMinutes > 0) {
        // Bounding the minutes first keeps the duration arithmetic from overflowing. With a
        // cooldown of 30, a warm-up that finished 12 minutes ago blocks this one, and one that
        // finished exactly 30 minutes ago does not.
        const auto cooldown = std::chrono::minutes(std::min(*station.warmupCooldownMinutes, maxWarmupCooldownMinutes));
        const auto it = warmupCooldowns().find(station.id);
        if (it != warmupCooldowns().end() && now - it->second < cooldown) {
            warmupLogger().info("Skipping warmup for " + station.name + " \u2014 cooldown active");
            co_return;
        }
    }
    double hold = station.warmupDelaySeconds.value_or(1.0);
    // std::clamp would let NaN through, because its comparisons are all false. Infinity also
    // becomes 1 s here and not the maximum.
    if (!std::isfinite(hold)) hold = 1.0;
    hold = std::clamp(hold, 0.1, maxWarmupHoldSeconds);
    for (long i = 1; i <= attempts; ++i) {
        if (rt::Task::isCurrentCancelled()) co_return;
        co_await runWarmupAttempt(url, i, attempts, hold);
    }
    // A warm-up cut short by cancellation records nothing.
    if (rt::Task::isCurrentCancelled()) co_return;
    // The clock is read again so that the cooldown counts from the end of the last attempt. The
    // time is kept even for a station without a cooldown, so one set later already applies to it.
    warmupCooldowns()[station.id] = rt::mainQueue().clock().wallNow();
}

}  // namespace tavelo
