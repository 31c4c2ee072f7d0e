// Decodes arbitrary bytes as a stored station list (favorites, recent stations,
// backups and the cloud copy all hold this form). Whatever decodes must encode
// and decode again to stations with the same identities and fields.
#include "Tavelo/model/Station.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stations = tavelo::Station::decodeList(text);
    if (!stations) return 0;
    const auto again = tavelo::Station::decodeList(tavelo::Station::encodeList(*stations));
    if (!again || again->size() != stations->size()) std::abort();
    for (size_t i = 0; i < stations->size(); ++i) {
        const auto& a = (*stations)[i];
        const auto& b = (*again)[i];
        if (a.id != b.id || a.name != b.name || a.streamURL != b.streamURL ||
            a.catalogStreams.has_value() != b.catalogStreams.has_value())
            std::abort();
        // The stream operations must hold up on whatever was read.
        (void)a.effectiveStreamURL();
        (void)a.selectedStreamIgnoringPlayability();
        if (a.catalogStreams)
            for (const auto& s : *a.catalogStreams) (void)s.detailText();
    }
    return 0;
}
