// PLS and M3U texts: any entry found is an absolute http(s) URL.
#include "Platform/net/ParsedURL.h"
#include "Platform/net/PlaylistParser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Longer inputs are skipped, which bounds the time spent on one run.
    if (size > 8192) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string_view base = "http://radio.example:8000/lists/station.pls?x=1";
    // All three parsers run on the same text before the first result is checked. Finding no entry
    // is a valid answer; an entry that is found must parse again by itself.
    for (const auto& entry : {net::PlaylistParser::firstPLSEntry(text, base), net::PlaylistParser::firstM3UEntry(text, base),
                              net::PlaylistParser::firstEntry(text, base)}) {
        if (!entry) continue;
        const auto parsed = net::ParsedURL::parse(*entry);
        if (!parsed || !parsed->isHTTP()) std::abort();
    }
    return 0;
}
