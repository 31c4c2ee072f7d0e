/*
 * Reads and writes single settings, turning missing, mistyped or out-of-range values into usable
 * ones. Overloads without a store forward to the ones that take it, using the standard store, so
 * the rules for a setting stand in one place. Nothing is cached here.
 */
#include "Tavelo/model/SettingsAccessors.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavelo {

using foundation::SettingsStore;
using foundation::Value;

BufferingMode readBufferingMode() { return readBufferingMode(SettingsStore::standard()); }

BufferingMode readBufferingMode(const SettingsStore& defaults) {
    if (const auto text = defaults.string(settingsKey::bufferingMode)) {
        // Recognised text decides alone, so a stored "automatic" wins even when a manual flag is
        // true. Unrecognised text falls through to the flags below.
        if (const auto mode = bufferingModeFromRawValue(*text))
            return *mode == BufferingMode::standard ? BufferingMode::automatic : *mode;
    }
    if (defaults.boolValue(settingsKey::manualWifiBuffer)) return BufferingMode::manual;
    if (defaults.boolValue(settingsKey::manualCellularBuffer)) return BufferingMode::manual;
    return BufferingMode::automatic;
}

void writeBufferingMode(BufferingMode mode) { writeBufferingMode(mode, SettingsStore::standard()); }

void writeBufferingMode(BufferingMode mode, SettingsStore& defaults) {
    defaults.set(settingsKey::bufferingMode, Value(std::string(rawValue(mode))));
}

double readMacPlayerVolume() { return readMacPlayerVolume(SettingsStore::standard()); }

double readMacPlayerVolume(const SettingsStore& defaults) {
    const auto stored = defaults.object(settingsKey::macPlayerVolume);
    const auto number = stored ? stored->numberAsDouble() : std::nullopt;
    // NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would
    // hand it back. An infinity does get clamped, and 1.7 becomes 1.0.
    if (!number || std::isnan(*number)) return 1.0;
    return std::clamp(*number, 0.0, 1.0);
}

bool readUseExperimentalEngine() { return readUseExperimentalEngine(SettingsStore::standard()); }

bool readUseExperimentalEngine(const SettingsStore& defaults) {
    const auto stored = defaults.object(settingsKey::useExperimentalEngine);
    // The kind check keeps a stored number from being taken as a boolean, and it guards the
    // dereference of asBool.
    if (stored && stored->isBool()) return *stored->asBool();
    return true;
}

void writeUseExperimentalEngine(bool value) { writeUseExperimentalEngine(value, SettingsStore::standard()); }

void writeUseExperimentalEngine(bool value, SettingsStore& defaults) {
    defaults.set(settingsKey::useExperimentalEngine, Value(value));
}

bool readAutoReconnect() { return SettingsStore::standard().boolValue(settingsKey::autoReconnect); }
bool readStreamFallback() { return SettingsStore::standard().boolValue(settingsKey::streamFallback); }

}  // namespace tavelo
