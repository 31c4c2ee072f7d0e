// Reads arbitrary bytes as the station directory's JSON export, as
// `tavelo-catalog build` does. What is accepted holds only usable stations: an
// id, a name, a web stream and a web logo or none.
#include "Tavelo/catalog/tools/CatalogImport.h"

#include "Platform/net/ParsedURL.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto elements = catalog::splitJsonArray(text, 16)) {
        for (const auto element : *elements) {
            // Every element is a trimmed piece of the input.
            if (element.empty() || element.data() < text.data() || element.data() + element.size() > text.data() + size)
                std::abort();
        }
    }
    std::string error;
    const auto imported = catalog::importStationDirectory(text, &error);
    if (!imported) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const auto& station : imported->stations) {
        if (station.stationuuid.empty() || station.name.empty() || !net::isWebURL(station.streamURL)) std::abort();
        if (!station.logo.empty() && !net::isWebURL(station.logo)) std::abort();
    }
    return 0;
}
