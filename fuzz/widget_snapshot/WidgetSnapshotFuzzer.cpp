// Decodes arbitrary bytes as the widget snapshot file. Whatever decodes must
// round-trip, and no logo path it names may leave the logos folder.
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include <cstdlib>
#include <string_view>

namespace {

void checkLogo(const tavelo::HomeWidgetStation& station) {
    if (!station.logoToken) return;
    const std::filesystem::path container = "/container";
    const auto file = tavelo::homeWidgetLogoFileURL(container, station.id, *station.logoToken);
    if (file && file->parent_path() != container / "logos") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto snapshot = tavelo::HomeWidgetSnapshot::decode(bytes);
    if (!snapshot) return 0;
    const auto again = tavelo::HomeWidgetSnapshot::decode(snapshot->encode());
    if (!again || !(*again == *snapshot)) std::abort();
    for (const auto& s : snapshot->stations) checkLogo(s);
    if (snapshot->allStations)
        for (const auto& s : *snapshot->allStations) checkLogo(s);
    if (snapshot->current) checkLogo(*snapshot->current);
    return 0;
}
