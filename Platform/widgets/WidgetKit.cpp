/*
 * Maps widget families to sizes and names and back, and finds a bundle's widget by its kind.
 */
#include "Platform/widgets/WidgetKit.h"

namespace tavelo::widgets {

WidgetSize defaultSize(WidgetFamily family) {
    return family == WidgetFamily::systemMedium ? WidgetSize{364, 170} : WidgetSize{170, 170};
}

const char* familyName(WidgetFamily family) {
    return family == WidgetFamily::systemMedium ? "systemMedium" : "systemSmall";
}

std::optional<WidgetFamily> familyFromName(std::string_view name) {
    if (name == "systemSmall") return WidgetFamily::systemSmall;
    if (name == "systemMedium") return WidgetFamily::systemMedium;
    return std::nullopt;
}

// Takes the first widget whose kind matches exactly. The result points into the `widgets` vector,
// so changing that vector can leave it dangling.
const Widget* WidgetBundle::widget(std::string_view kind) const {
    for (const auto& w : widgets)
        if (w.kind == kind) return &w;
    return nullptr;
}

}  // namespace tavelo::widgets
