/*
 * Checks each link against the allow-list, then hands it to the desktop, logging a refusal or
 * failure without the link itself.
 */
#include "Platform/ui/UrlOpener.h"

#include "Platform/log/Logger.h"

#include <QDesktopServices>
#include <QUrl>

namespace tavelo::ui {

namespace {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        if (!isAllowed(url, true)) {
            log::Logger("Links").error("Refused to open a link that is not http(s)");
            return false;
        }
        // Parsed in the same strict mode as the check, so both read the text alike.
        const bool opened = QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
        if (!opened) log::Logger("Links").error("No application opened the link");
        return opened;
    }
};

}  // namespace

std::shared_ptr<UrlOpener> UrlOpener::desktop() { return std::make_shared<DesktopUrlOpener>(); }

}  // namespace tavelo::ui
