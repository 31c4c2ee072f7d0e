// Reads arbitrary bytes as a catalog manifest. What is accepted must hold
// entries the catalog would take: a file, texts that are not blank, web links.
#include "Platform/recognition/CatalogManifest.h"
#include "Platform/recognition/SongCatalog.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavelo::recognition;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto entries = parseCatalogManifest(text, &error);
    if (!entries) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const auto& e : *entries) {
        if (e.file.empty() || detailsProblem(e)) std::abort();
    }
    return 0;
}
