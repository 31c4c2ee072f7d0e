#pragma once

#include <string>

namespace tavelo {

namespace foundation {
class SettingsStore;
}

// This installation's identifier for ownership claims and Handoff records:
// the text under "playbackOwnershipDeviceID", made (a random UUID) and stored
// when missing or empty.
std::string playbackDeviceID(foundation::SettingsStore& settings);

// Now on the main queue's wall clock, in seconds since 1970.
double wallSecondsNow();

}  // namespace tavelo
