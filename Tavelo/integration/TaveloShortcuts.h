#pragma once

#include <string>
#include <vector>

namespace tavelo {

// The intents the desktop offers without set-up: launcher actions with their
// phrases, short titles and icons, in this order.
struct AppShortcut {
    std::string action;  // the desktop action id, also the ActivateAction name
    std::vector<std::string> phrases;  // each followed by the application's name
    std::string shortTitle;
    std::string systemImage;  // the symbol the design names
    std::string iconName;     // its freedesktop icon name
};

class TaveloShortcuts {
public:
    static constexpr const char* applicationName = "Tavelo";
    static const std::vector<AppShortcut>& appShortcuts();
    // The desktop entry: the application with a [Desktop Action] per shortcut
    // and every phrase (with the name) among its keywords. exec: the program.
    static std::string desktopEntry(const std::string& exec);
    // The D-Bus service file that lets actions and search start the program.
    static std::string dbusService(const std::string& exec);
    // GNOME Shell's registration of the search provider.
    static std::string searchProviderIni();
};

}  // namespace tavelo
