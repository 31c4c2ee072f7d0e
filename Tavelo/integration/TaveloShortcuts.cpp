/*
 * Produces the text of the files that make the application known to the desktop: its desktop
 * entry, its D-Bus service file and its search provider registration. One static table of actions
 * feeds both the launcher's keywords and its action groups, so the two cannot drift apart. The
 * functions only return strings and write nothing themselves. The bus name and object path are
 * repeated in several of these texts and must stay the same in all of them.
 */
#include "Tavelo/integration/TaveloShortcuts.h"

namespace tavelo {

const std::vector<AppShortcut>& TaveloShortcuts::appShortcuts() {
    // Built once, on the first call, so the returned reference stays valid for callers. Phrases
    // end in a space because the application's name is appended directly: "Next on " becomes "Next
    // on Tavelo".
    static const std::vector<AppShortcut> shortcuts = {
        {"play", {"Play favorite in ", "Play radio in ", "Start "}, "Play", "play.fill", "media-playback-start"},
        {"next", {"Next on "}, "Next", "forward.fill", "media-skip-forward"},
        {"previous", {"Previous on "}, "Previous", "backward.fill", "media-skip-backward"},
        {"stop", {"Stop on "}, "Stop", "stop.fill", "media-playback-stop"},
        {"set-sleep-timer", {"Set sleep timer in ", "Sleep timer in "}, "Start Timer", "moon.zzz.fill",
         "appointment-new"},
        {"cancel-sleep-timer", {"Cancel sleep timer in "}, "Cancel Timer", "xmark.circle.fill", "process-stop"},
        {"set-buffering", {"Set buffering in ", "Change buffering in "}, "Set Buffering",
         "gauge.with.dots.needle.67percent", "preferences-system"},
        {"whats-playing", {"What's playing on ", "Now playing on "}, "What's Playing", "music.note",
         "audio-x-generic"},
        {"recognize-song", {"Recognize song on ", "Shazam on "}, "Recognize Song", "shazam.logo.fill",
         "audio-input-microphone"},
    };
    return shortcuts;
}

std::string TaveloShortcuts::desktopEntry(const std::string& exec) {
    std::string keywords = std::string(applicationName) + ";";
    std::string actions;
    for (const auto& s : appShortcuts()) {
        // Semicolons end the items of a desktop entry list, so a phrase must not contain one. The
        // keywords start as "Tavelo;Play favorite in Tavelo;Play radio in Tavelo;".
        for (const auto& phrase : s.phrases) keywords += phrase + applicationName + ";";
        actions += s.action + ";";
    }
    // Not DBusActivatable: a desktop launcher then sends Open itself and may exit
    // before the message has left it (the link is lost); Exec starts a second
    // instance, which hands its link over and waits for the answer.
    std::string out = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Tavelo\n"
                      "GenericName=Internet Radio\n"
                      "Comment=Listen to your favorite internet radio stations\n"
                      "Icon=app.tavelo.Tavelo\n"
                      "Exec=" + exec + " %u\n"
                      "Terminal=false\n"
                      "Categories=AudioVideo;Audio;Player;\n"
                      "MimeType=x-scheme-handler/tavelo;\n"
                      "Keywords=" + keywords + "\n"
                      "Actions=" + actions + "\n"
                      "StartupNotify=false\n";
    // A second pass over the table, because the action groups have to follow the complete main
    // group. Each heading must repeat an id from the Actions list, or launchers ignore the group.
    for (const auto& s : appShortcuts()) {
        out += "\n[Desktop Action " + s.action + "]\n";
        out += "Name=" + s.shortTitle + "\n";
        out += "Icon=" + s.iconName + "\n";
        // The launcher runs this; the call waits for the program to take the action.
        out += "Exec=gdbus call --session --dest app.tavelo.Tavelo --object-path /app/tavelo/Tavelo --method "
               "org.freedesktop.Application.ActivateAction " + s.action + " [] {}\n";
    }
    return out;
}

// Takes exec as given, like the desktop entry, but without %u: a start over the bus gets no link
// on its command line.
std::string TaveloShortcuts::dbusService(const std::string& exec) {
    return "[D-BUS Service]\nName=app.tavelo.Tavelo\nExec=" + exec + "\n";
}

std::string TaveloShortcuts::searchProviderIni() {
    return "[Shell Search Provider]\n"
           "DesktopId=app.tavelo.Tavelo.desktop\n"
           "BusName=app.tavelo.Tavelo\n"
           "ObjectPath=/app/tavelo/Tavelo/SearchProvider\n"
           "Version=2\n";
}

}  // namespace tavelo
