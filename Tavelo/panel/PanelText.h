#pragma once
// Texts and small rules of the panel's commands. Qt-free.

#include <optional>
#include <string>

namespace tavelo {

// "<short> (<build> - <commit>)".
std::string aboutVersionText(const std::string& shortVersion, const std::string& build, const std::string& commit);
// The about box's rights text, with the installed catalog's date and digest
// when the settings hold them.
std::string aboutRightsText(const std::string& year, const std::optional<std::string>& catalogTimestamp,
                            const std::optional<std::string>& catalogSHA);
// "mailto:<address>?subject=Tavelo%20Feedback".
std::string feedbackMailURL(const std::string& address);

// What panel dismissal knows of one top-level window.
struct PanelWindowFacts {
    bool visible = false;
    bool isStatusItem = false;  // the tray icon's own window
    bool isMenu = false;        // a pop-up menu
    bool isFileDialog = false;  // an open or save dialog
    bool isKey = false;         // has the keyboard focus
    bool isMain = false;
    bool isPanel = false;
    std::string title;
};
// Whether dismissal hides this window: the panel, untitled windows and the
// focused one; never menus, file dialogs or the tray icon.
bool shouldDismissPanelWindow(const PanelWindowFacts& window);

}  // namespace tavelo
