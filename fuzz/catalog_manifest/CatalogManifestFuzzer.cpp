// A manifest either decodes or is refused; the archive URL of a decoded entry
// stays inside the endpoint folder as one path segment.

#include "Tavelo/catalog/CatalogManifest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo::catalog;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto manifest = parseCatalogManifest(text);
    if (!manifest) return 0;
    const std::string endpoint = "https://catalog.example/radio/catalog/";
    const auto& entry = manifest->selectEntry();
    if (auto url = catalogArchiveURL(endpoint, entry)) {
        if (url->rfind(endpoint, 0) != 0) std::abort();
        const std::string rest = url->substr(endpoint.size());
        const std::string segment = rest.substr(0, rest.find('?'));
        if (segment.empty() || segment.find('/') != std::string::npos || segment == "." || segment == "..") std::abort();
        for (unsigned char c : *url)
            if (c <= 0x20 || c >= 0x7f || c == '\\') std::abort();
    }
    return 0;
}
