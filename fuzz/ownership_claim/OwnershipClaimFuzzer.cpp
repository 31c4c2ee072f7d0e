// Decodes arbitrary bytes as the playback-owner record another device wrote to
// the cloud store. Whatever decodes must encode and decode to the same claim.
#include "Tavelo/integration/PlaybackOwnershipClaim.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto claim = tavelo::PlaybackOwnershipClaim::decode(bytes);
    if (!claim) return 0;
    const auto again = tavelo::PlaybackOwnershipClaim::decode(claim->encode());
    if (!again || !(*again == *claim)) std::abort();
    return 0;
}
