#include "Platform/media/BufferingGate.h"

#include <algorithm>

namespace tavelo::media {

BufferingGate::BufferingGate(double forwardBufferSeconds) : target_(std::max(0.0, forwardBufferSeconds)) {}

BufferingGate::Action BufferingGate::level(int percent, double now) {
    percent = std::clamp(percent, 0, 100);
    const double seconds = target_ * percent / 100.0;
    if (percent >= 100) {
        started_ = true;
        if (!holding_) return Action::none;
        holding_ = false;
        return Action::run;
    }
    Action result = Action::none;
    if (!holding_) {
        // Playing with something ahead goes on; before the first start, or dry, it waits.
        if (started_ && (target_ <= 0 ? percent > 0 : seconds >= kDrySeconds)) return Action::none;
        holding_ = true;
        measuring_ = false;
        result = Action::hold;
    }
    if (target_ <= 0) return result;
    if (percent == 0) {
        measuring_ = false;
        return result;
    }
    // Paused, the level only rises: a lower one was still draining, so the rate counts from there.
    if (!measuring_ || seconds < fromSeconds_) {
        measuring_ = true;
        fromTime_ = now;
        fromSeconds_ = seconds;
        return result;
    }
    const double elapsed = now - fromTime_;
    if (seconds < std::min(kHeadStartSeconds, target_) || elapsed < kMeasureSeconds) return result;
    if ((seconds - fromSeconds_) / elapsed < kKeepUpRate) return result;
    holding_ = false;
    started_ = true;
    return Action::run;
}

}  // namespace tavelo::media
