// Decodes arbitrary bytes as the now-playing activity another device published
// in the cloud store. Whatever decodes must survive a round trip, and cutting
// its texts must give a prefix of at most 200 characters.
#include "Platform/text/Graphemes.h"
#include "Tavelo/integration/HandoffRecord.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto record = tavelo::HandoffRecord::decode(bytes);
    if (!record) return 0;
    const auto again = tavelo::HandoffRecord::decode(record->encode());
    if (!again || !(again->payload == record->payload)) std::abort();
    const std::string& name = record->payload.stationName;
    const std::string cut = tavelo::text::prefixGraphemes(name, 200);
    if (name.compare(0, cut.size(), cut) != 0 || tavelo::text::graphemeCount(cut) > 200) std::abort();
    return 0;
}
