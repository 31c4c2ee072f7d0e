/*
 * Gives the installation a lasting random identifier, kept in the settings store, and reads the
 * wall clock as plain seconds.
 */
#include "Tavelo/integration/PlaybackDeviceID.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/Uuid.h"

#include <chrono>

namespace tavelo {

std::string playbackDeviceID(foundation::SettingsStore& settings) {
    if (auto stored = settings.string(settingsKey::playbackOwnershipDeviceID); stored && !stored->empty()) {
        return *stored;
    }
    std::string made = Uuid::random().uuidString();
    // Stored before it is returned, so that later calls find the same id.
    settings.set(settingsKey::playbackOwnershipDeviceID, foundation::Value(made));
    return made;
}

double wallSecondsNow() {
    // The count is a double and keeps fractions: 1500 ms becomes 1.5.
    const auto since = rt::mainQueue().clock().wallNow().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

}  // namespace tavelo
