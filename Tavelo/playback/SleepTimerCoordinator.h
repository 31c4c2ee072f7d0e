#pragma once

#include <functional>

namespace tavelo {

// Mirrors whether the controller's sleep timer runs into the player, and lets
// the player cancel it when the user stops playback. Main thread.
class SleepTimerCoordinator {
public:
    bool isActive = false;
    std::function<void(bool)> onActiveChanged;

    // Cancels the controller's timer when one runs, and clears the flag.
    void cancel();
    // Sets the flag and reports it when it changes.
    void setActive(bool active);
};

}  // namespace tavelo
