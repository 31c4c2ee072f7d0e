// The phase transition table and the engine's buffering reports.

#include "Tavelo/playback/PlaybackPhaseCoordinator.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo {
namespace {

using P = PlaybackPhase;

// Records the effects as letters: W cancel watchdog and poll, R refresh
// readiness, S start auto recognition, E the five stops, + post, ^ publish,
// a poll start.
struct Recorder {
    PlaybackPhase phase = P::stopped;
    bool audible = false;
    std::string effects;
    int assignments = 0;

    std::shared_ptr<PlaybackPhaseCoordinator> make() {
        auto add = [this](std::string s) { return [this, s] { effects += s; }; };
        return PlaybackPhaseCoordinator::create({
            [this] { return phase; },
            [this] { return audible; },
            [this](P p) {
                phase = p;
                ++assignments;
            },
            add("w"), add("W"), add("R"), add("1"), add("2"), add("3"), add("4"), add("5"), add("S"), add("+"),
            add("^"), add("a"),
        });
    }
};

// Rows: old phase; columns: new phase.
const char* const table[7][7] = {
    //            stopped       loaded        starting  buffering playing      recovering failed
    /*stopped*/   {"",          "wW",         "RS+^",   "RS+^",   "wWRS+^",    "RS+^",    "wW"},
    /*loaded*/    {"wW",        "",           "RS+^",   "RS+^",   "wWRS+^",    "RS+^",    "wW"},
    /*starting*/  {"wWR12345+^", "wWR12345+^", "",       "",       "wWR",       "",        "wWR12345+^"},
    /*buffering*/ {"wWR12345+^", "wWR12345+^", "",       "",       "wWR",       "",        "wWR12345+^"},
    /*playing*/   {"wWR12345+^", "wWR12345+^", "R",      "R",      "",          "R",       "wWR12345+^"},
    /*recovering*/{"wWR12345+^", "wWR12345+^", "",       "",       "wWR",       "",        "wWR12345+^"},
    /*failed*/    {"wW",        "wW",         "RS+^",   "RS+^",   "wWRS+^",    "RS+^",    ""},
};

TEST(PlaybackPhaseCoordinator, EveryTransitionHasTheEffectsOfItsCell) {
    for (int from = 0; from < 7; ++from) {
        for (int to = 0; to < 7; ++to) {
            rt::VirtualTime vt;
            Recorder r;
            r.phase = static_cast<P>(from);
            auto coordinator = r.make();
            coordinator->setPhase(static_cast<P>(to));
            // The phase is stored at once.
            EXPECT_EQ(r.phase, static_cast<P>(to));
            vt.runUntilIdle();
            EXPECT_EQ(r.effects, table[from][to]) << "from " << from << " to " << to;
            EXPECT_EQ(r.assignments, from == to ? 0 : 1);
        }
    }
}

TEST(PlaybackPhaseCoordinator, ChangesInOneTurnRunWithTheirOwnPhasePairs) {
    rt::VirtualTime vt;
    Recorder r;
    auto coordinator = r.make();
    coordinator->setPhase(P::starting);
    coordinator->setPhase(P::buffering);
    coordinator->setPhase(P::playing);
    EXPECT_EQ(r.effects, "wW");  // cancelled at the change to playing
    vt.runUntilIdle();
    // stopped→starting posts; starting→buffering nothing; buffering→playing refreshes.
    EXPECT_EQ(r.effects, "wWRS+^R");
}

TEST(PlaybackPhaseCoordinator, AWatchdogArmedAfterAStopInTheSameTurnSurvives) {
    rt::VirtualTime vt;
    Recorder r;
    r.phase = P::playing;
    auto coordinator = r.make();
    coordinator->setPhase(P::stopped);
    const auto cancelsBefore = r.effects;
    coordinator->setPhase(P::starting);  // re-armed by the caller after this
    r.effects.clear();
    vt.runUntilIdle();
    EXPECT_EQ(cancelsBefore, "wW");
    EXPECT_EQ(r.effects.find('w'), std::string::npos);
    EXPECT_EQ(r.effects.find('W'), std::string::npos);
}

struct BufferingCase {
    P phase;
    bool audible;
    bool buffering;
    P expected;
    const char* effects;  // after the queue ran
};

TEST(PlaybackPhaseCoordinator, BufferingReportsBecomePhases) {
    const BufferingCase cases[] = {
        {P::stopped, false, true, P::buffering, "RS+^"},    // an inactive phase becomes active
        {P::stopped, false, false, P::stopped, ""},         // end of buffering ignored while inactive
        {P::starting, false, false, P::starting, "a"},      // silent: no change, the poll starts
        {P::buffering, true, false, P::playing, "wWR"},     // audible: playing, no poll
        {P::buffering, false, false, P::starting, "a"},     // silent: back to starting and poll
        {P::playing, true, true, P::buffering, "R"},
    };
    for (const auto& c : cases) {
        rt::VirtualTime vt;
        Recorder r;
        r.phase = c.phase;
        r.audible = c.audible;
        auto coordinator = r.make();
        coordinator->engineBufferingChanged(c.buffering);
        vt.runUntilIdle();
        EXPECT_EQ(r.phase, c.expected);
        EXPECT_EQ(r.effects, c.effects) << static_cast<int>(c.phase) << " " << c.buffering;
    }
}

}  // namespace
}  // namespace tavelo
