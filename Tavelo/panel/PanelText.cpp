/*
 * Formats the about box and feedback strings and decides which windows dismissal hides, in free
 * functions that keep no state.
 */
#include "Tavelo/panel/PanelText.h"

#include "Tavelo/metadata/SongServiceLinks.h"

namespace tavelo {

std::string aboutVersionText(const std::string& shortVersion, const std::string& build, const std::string& commit) {
    return shortVersion + " (" + build + " - " + commit + ")";
}

std::string aboutRightsText(const std::string& year, const std::optional<std::string>& catalogTimestamp,
                            const std::optional<std::string>& catalogSHA) {
    std::string text = "© " + year + " The Tavelo authors. All rights reserved.";
    if (catalogTimestamp) {
        // substr caps the length at what is there, so a timestamp under ten characters is used
        // whole.
        text += "\n" + catalogTimestamp->substr(0, 10);
        // A digest without a timestamp is not shown.
        if (catalogSHA) text += " (" + catalogSHA->substr(0, 5) + ")";
    }
    return text;
}

std::string feedbackMailURL(const std::string& address) {
    return "mailto:" + address + "?subject=" + SongServiceLinks::percentEncodedAlphanumeric("Tavelo Feedback");
}

bool shouldDismissPanelWindow(const PanelWindowFacts& w) {
    if (!w.visible) return false;
    // Tested first, since a menu or file dialog can also hold the focus or lack a title and would
    // match the next line.
    if (w.isStatusItem || w.isMenu || w.isFileDialog) return false;
    return w.isKey || w.isMain || w.isPanel || w.title.empty();
}

}  // namespace tavelo
