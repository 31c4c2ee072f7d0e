#pragma once

// When a network player lets its pipeline run, from the levels of its forward
// buffer. It starts as soon as it can keep up: a short head start is in and the
// data has been coming in at least as fast as it plays, instead of waiting for
// the whole forward buffer. The forward buffer stays the target the pipeline
// fills ahead while it plays. A buffer that runs dry while playing holds the
// pipeline until it can keep up again; a network too slow for that waits for
// the whole forward buffer, so that it plays that long between stalls.
//
// Pure logic: the caller passes each level with the time it was seen (seconds
// on any steady clock) and carries out the answer.

namespace tavelo::media {

class BufferingGate {
public:
    enum class Action { none, hold, run };

    // Head start before running, and the level that counts as dry while playing.
    static constexpr double kHeadStartSeconds = 0.5;
    static constexpr double kDrySeconds = 0.1;
    // Levels come in whole percent and the rate is measured over a short time:
    // a little under real time still keeps up.
    static constexpr double kKeepUpRate = 0.9;
    static constexpr double kMeasureSeconds = 0.25;

    // `forwardBufferSeconds` is what 100 % stands for; 0 or less when unknown
    // (then only a full buffer lets it run after a hold).
    explicit BufferingGate(double forwardBufferSeconds);

    // A buffering level, 0...100, seen at `now`.
    Action level(int percent, double now);
    bool holding() const { return holding_; }

private:
    double target_;
    bool holding_ = false;
    bool started_ = false;
    // The first level with data in it since the hold began: where the rate is measured from.
    bool measuring_ = false;
    double fromTime_ = 0;
    double fromSeconds_ = 0;
};

}  // namespace tavelo::media
