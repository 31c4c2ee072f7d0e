#pragma once

// Waiting in real time for what other threads or processes do (servers coming up,
// bytes arriving). Bounded, so that a hung peer fails the test instead of hanging it.
// Timing logic of our own is tested in virtual time, never with this.

#include <chrono>
#include <functional>
#include <thread>

namespace tavelo::test {

// Polls `done` every `step` until it holds (true) or `bound` has passed (false).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

// What a program on a desktop does (windows showing, log lines written), looked
// at every 50 ms. The default bound is room, not a promise of the program's: a
// sanitizer build's step of one or two seconds alone took over 20 s while two
// CI runs shared two cores (each with its tests two at a time), so it waits a
// minute before calling the step lost.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return waitUntil(done, bound, std::chrono::milliseconds(50));
}

// A program's exit after TERM: its own shutdown and, under the sanitizers, the
// leak check of its whole heap, which took over 15 s on shared cores.
inline constexpr std::chrono::seconds kExitBound{60};

}  // namespace tavelo::test
