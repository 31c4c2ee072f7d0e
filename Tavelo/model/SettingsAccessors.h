#pragma once

#include "Tavelo/model/BufferingMode.h"

namespace tavelo {

namespace foundation {
class SettingsStore;
}

// Typed accessors of single settings. Each reads the store at the moment of
// the call (the standard store when none is given) and may be called from any
// thread. A stored value is read by the kind the settings table declares; a
// value of another kind counts as not stored.

// The mode stored under "bufferingMode" ("standard" reads as automatic); for
// missing or unrecognised text, manual when "manualWifiBuffer" or
// "manualCellularBuffer" is true, else automatic.
BufferingMode readBufferingMode();
BufferingMode readBufferingMode(const foundation::SettingsStore& defaults);
// Stores the mode's text under "bufferingMode".
void writeBufferingMode(BufferingMode mode);
void writeBufferingMode(BufferingMode mode, foundation::SettingsStore& defaults);

// The number under "macPlayerVolume" kept within 0...1 (a NaN reads as 1): the
// value may come from another device or a restored backup. 1.0 when no number
// is stored.
double readMacPlayerVolume();
double readMacPlayerVolume(const foundation::SettingsStore& defaults);

// The boolean under "useExperimentalEngine"; true when none is stored.
bool readUseExperimentalEngine();
bool readUseExperimentalEngine(const foundation::SettingsStore& defaults);
void writeUseExperimentalEngine(bool value);
void writeUseExperimentalEngine(bool value, foundation::SettingsStore& defaults);

// The booleans under "autoReconnect" and "streamFallback"; false when none is stored.
bool readAutoReconnect();
bool readStreamFallback();

}  // namespace tavelo
