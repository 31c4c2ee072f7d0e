// Opens, decompresses and decodes arbitrary bytes as a backup file, and checks
// that a document that decodes survives being written and read again.

#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/model/JsonCoding.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo;
    const std::span<const std::uint8_t> input(data, size);
    BackupLimits limits;
    limits.maxFileBytes = 1 << 20;
    limits.maxDocumentBytes = 4 << 20;

    (void)BackupService::open(input);
    std::optional<std::string> text = BackupService::documentText(input, limits);
    // The same bytes as the JSON text itself, so the decoder is reached directly too.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string* candidates[] = {text ? &*text : nullptr, &raw};
    for (const std::string* candidate : candidates) {
        if (!candidate) continue;
        try {
            const Backup backup = Backup::decode(*candidate);
            const Backup again = Backup::decode(backup.encode());
            // Selection hints are read but never written.
            Backup expected = backup;
            for (auto& s : expected.stations) s.selectedCatalogStreamURL.reset();
            if (!(again == expected)) std::abort();
        } catch (const JsonDecodingError&) {
        }
    }
    return 0;
}
