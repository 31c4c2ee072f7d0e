#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavelo {

// The tabs of the panel; the raw value is the position.
enum class MacPanelTab : int { favorites = 0, catalog = 1, history = 2, recent = 3 };

inline constexpr std::array<MacPanelTab, 4> kAllMacPanelTabs{MacPanelTab::favorites, MacPanelTab::catalog,
                                                             MacPanelTab::history, MacPanelTab::recent};

// The tab for 0 to 3, nothing otherwise.
std::optional<MacPanelTab> macPanelTabFromRawValue(std::int64_t raw);

// The tab strip: favorites, then recent when enabled, then history when
// enabled, then catalog.
std::vector<MacPanelTab> visiblePanelTabs(bool recentEnabled, bool historyEnabled);

// The tab when it is visible for these flags, else favorites.
MacPanelTab validatedPanelTab(MacPanelTab tab, bool recentEnabled, bool historyEnabled);

}  // namespace tavelo
