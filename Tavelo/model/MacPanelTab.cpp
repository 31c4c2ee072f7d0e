/*
 * Turns stored numbers into panel tabs and works out which tabs show for the two flags.
 */
#include "Tavelo/model/MacPanelTab.h"

#include <algorithm>

namespace tavelo {

std::optional<MacPanelTab> macPanelTabFromRawValue(std::int64_t raw) {
    // Checked before the cast, so these bounds must grow with the enum.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<MacPanelTab>(raw);
}

std::vector<MacPanelTab> visiblePanelTabs(bool recentEnabled, bool historyEnabled) {
    // Favorites is in every strip, which makes it a valid fallback in validatedPanelTab. Strip
    // order differs from raw values.
    std::vector<MacPanelTab> tabs{MacPanelTab::favorites};
    if (recentEnabled) tabs.push_back(MacPanelTab::recent);
    if (historyEnabled) tabs.push_back(MacPanelTab::history);
    tabs.push_back(MacPanelTab::catalog);
    return tabs;
}

MacPanelTab validatedPanelTab(MacPanelTab tab, bool recentEnabled, bool historyEnabled) {
    const auto visible = visiblePanelTabs(recentEnabled, historyEnabled);
    return std::find(visible.begin(), visible.end(), tab) != visible.end() ? tab : MacPanelTab::favorites;
}

}  // namespace tavelo
