#pragma once

// A test that needs a peer program (Icecast, PulseAudio, dbus-daemon …) skips on a
// developer machine without it, but fails under CI, naming the peer, so a broken
// install never passes as a green run.

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo::test {

inline bool runningUnderCI() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

}  // namespace tavelo::test

#define TAVELO_REQUIRE_PEER(started, peer, failure)                                          \
    do {                                                                                   \
        if (!(started)) {                                                                  \
            if (::tavelo::test::runningUnderCI()) FAIL() << (peer) << " could not start: " << (failure); \
            GTEST_SKIP() << (peer) << " could not start: " << (failure);                   \
        }                                                                                  \
    } while (0)
