#include "Tavelo/shell/TaveloApp.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/SettingsKeyContract.h"

namespace tavelo {

TaveloApp::TaveloApp(int argc, char** argv) : argc_(argc), argv_(argv) {}

void TaveloApp::start() {
    foundation::SettingsStore::standard().registerDefaults(
        SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    logSessionStart();
}

void TaveloApp::shutdown() {
    foundation::SettingsStore::standard().flush();
}

}  // namespace tavelo
