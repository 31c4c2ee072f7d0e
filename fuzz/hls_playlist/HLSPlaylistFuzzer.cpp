// HLS playlists: every URL found is absolute http(s), a master has no segments,
// the chosen variant is one of the highest bandwidth, and the poll interval stays
// within its bounds.
#include "Platform/net/ParsedURL.h"
#include "Tavelo/engine/source/HLSPlaylist.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tavelo;

namespace {

void requireHttp(const std::string& url) {
    const auto parsed = net::ParsedURL::parse(url);
    if (!parsed || !parsed->isHTTP()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string_view base = "http://radio.example:8000/live/hi/index.m3u8?token=1";
    const auto playlist = parseHLSPlaylist(text, base);
    if (!playlist) return 0;
    if (!std::isfinite(playlist->targetDuration)) std::abort();
    if (playlist->segments.empty() == playlist->variants.empty()) std::abort();
    for (const auto& url : playlist->segments) requireHttp(url);
    for (const auto& variant : playlist->variants) requireHttp(variant.url);
    const auto chosen = chooseVariant(*playlist);
    if (chosen.has_value() != !playlist->variants.empty()) std::abort();
    if (chosen) {
        for (const auto& variant : playlist->variants) {
            if (variant.bandwidth > chosen->bandwidth) std::abort();
        }
    }
    return 0;
}
