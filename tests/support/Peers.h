#pragma once
// Tests that need an outside peer (Icecast, PulseAudio, dbus-daemon...) skip when
// it cannot start on a developer machine; under CI (env CI set) they fail instead,
// naming the peer, so a missing package never passes unnoticed.
//
//   TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo::test {

inline bool peersRequired() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

}  // namespace tavelo::test

#define TAVELO_REQUIRE_PEER(started, peer, failure)                                    \
    do {                                                                               \
        if (!(started)) {                                                              \
            if (::tavelo::test::peersRequired()) {                                     \
                FAIL() << (peer) << " could not start: " << (failure);                 \
            } else {                                                                   \
                GTEST_SKIP() << (peer) << " could not start: " << (failure);           \
            }                                                                          \
        }                                                                              \
    } while (false)
