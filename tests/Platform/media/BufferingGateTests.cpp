#include "Platform/media/BufferingGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::media {
namespace {

using Action = BufferingGate::Action;

struct Level {
    double at;  // seconds
    int percent;
    Action expected;
};

struct GateCase {
    std::string name;
    double forwardBuffer;
    std::vector<Level> levels;
};

// Levels as the pipeline reports them, each with the answer the gate must give.
const std::vector<GateCase> kGateCases = {
    // The server's burst fills fast: it runs with 0.6 s in, long before the 4 s target.
    {"burst",
     4,
     {{0.0, 0, Action::hold}, {0.2, 1, Action::none}, {0.3, 10, Action::none}, {0.5, 15, Action::run},
      {0.6, 30, Action::none}, {1.0, 100, Action::none}}},
    // A live stream arriving in real time: it runs once 0.5 s is in at that rate.
    {"real time",
     4,
     {{0.0, 0, Action::hold}, {0.3, 1, Action::none}, {0.5, 6, Action::none}, {0.7, 11, Action::none},
      {0.8, 13, Action::run}}},
    // Half real time cannot keep up: only the whole forward buffer lets it run.
    {"slow network",
     4,
     {{0.0, 0, Action::hold}, {0.5, 5, Action::none}, {2.0, 20, Action::none}, {6.0, 50, Action::none},
      {14.0, 99, Action::none}, {14.1, 100, Action::run}}},
    // Fast data but no head start yet: it waits for 0.5 s.
    {"head start",
     4,
     {{0.0, 0, Action::hold}, {0.1, 1, Action::none}, {0.4, 12, Action::none}, {0.45, 13, Action::run}}},
    // Playing below the target is no reason to stop; running dry is, and after
    // that it runs again once it keeps up.
    {"stall while playing",
     4,
     {{0.0, 50, Action::hold}, {0.3, 60, Action::run}, {1.0, 40, Action::none}, {2.0, 3, Action::none},
      {2.5, 2, Action::hold}, {2.6, 0, Action::none}, {3.0, 5, Action::none}, {3.4, 20, Action::run}}},
    // A full buffer always runs, even with no rate measured.
    {"full at once", 1.5, {{0.0, 0, Action::hold}, {0.0, 100, Action::run}, {5.0, 100, Action::none}}},
    // A report of 100 first: the pipeline was never held and keeps running.
    {"never held", 4, {{0.0, 100, Action::none}, {1.0, 50, Action::none}}},
    // Without a known forward buffer only a full one lets it run after a hold.
    {"unknown target",
     0,
     {{0.0, 0, Action::hold}, {0.5, 50, Action::none}, {0.9, 90, Action::none}, {1.0, 100, Action::run},
      {2.0, 40, Action::none}, {3.0, 0, Action::hold}}},
};

TEST(BufferingGateTest, StartsAsSoonAsItCanKeepUp) {
    for (const auto& c : kGateCases) {
        SCOPED_TRACE(c.name);
        BufferingGate gate(c.forwardBuffer);
        for (const auto& l : c.levels) {
            SCOPED_TRACE(std::to_string(l.at) + " s, " + std::to_string(l.percent) + " %");
            EXPECT_EQ(gate.level(l.percent, l.at), l.expected);
            const bool running = l.expected == Action::run || (l.expected == Action::none && !gate.holding());
            EXPECT_EQ(gate.holding(), !running);
        }
    }
}

}  // namespace
}  // namespace tavelo::media
