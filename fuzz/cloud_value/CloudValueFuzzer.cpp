// Decodes arbitrary bytes as a stored value; whatever decodes must encode and
// decode again to the same value.
#include "Platform/foundation/Base64.h"
#include "Platform/foundation/Json.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto value = tavelo::foundation::decodeValue(text, 1024 * 1024)) {
        const std::string encoded = tavelo::foundation::encodeValue(*value);
        const auto again = tavelo::foundation::decodeValue(encoded);
        if (!again || tavelo::foundation::encodeValue(*again) != encoded) std::abort();
    }
    if (const auto bytes = tavelo::foundation::base64Decode(text)) {
        if (tavelo::foundation::base64Encode(*bytes) != text) std::abort();
    }
    return 0;
}
