/*
 * Logs one notice per object; the atomic exchange lets one caller through.
 */
#include "Tavelo/shell/PendingService.h"

#include "Tavelo/model/AppLogging.h"

namespace tavelo {

void PendingService::use() {
    if (logged_.exchange(true)) return;
    makeLogger("App").info(name_ + " is not available yet");
}

}  // namespace tavelo
