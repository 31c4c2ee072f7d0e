#include "Tavelo/shell/TaveloApp.h"

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/integration/IncomingURLHandler.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/PlaybackController.h"

namespace tavelo {

TaveloApp::TaveloApp(int argc, char** argv) : argc_(argc), argv_(argv) {}

void TaveloApp::start() {
    foundation::SettingsStore::standard().registerDefaults(
        SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    logSessionStart();
}

void TaveloApp::openLinks(const std::vector<std::string>& links) {
    for (const auto& link : links) {
        IncomingURLHandler::handle(link, {}, [](const PlaybackCommand& command) { PlaybackController::execute(command); });
    }
}

void TaveloApp::activate() {}

void TaveloApp::noteSingleInstanceUnavailable(const std::string& reason) {
    makeLogger("IncomingURL").info("No session bus; running without single-instance link forwarding: " + reason);
}

void TaveloApp::shutdown() { foundation::SettingsStore::standard().flush(); }

}  // namespace tavelo
