// Feeds arbitrary bytes to the LZFSE decoder. Whatever decodes must survive
// a round trip through the encoder unchanged.
#include "Platform/compression/Lzfse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr std::size_t kMaxOutput = 4 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo::compression;
    const LzfseResult decoded = lzfseDecode({data, size}, kMaxOutput);
    if (!decoded.ok()) {
        if (!decoded.bytes.empty()) std::abort();
        return 0;
    }
    if (decoded.bytes.size() > kMaxOutput) std::abort();
    const LzfseResult encoded = lzfseEncode(decoded.bytes);
    if (!encoded.ok()) std::abort();
    const LzfseResult again = lzfseDecode(encoded.bytes, decoded.bytes.size());
    if (!again.ok() || again.bytes != decoded.bytes) std::abort();
    return 0;
}
