// Any stored text as a song link: only http(s) links with a host pass the gate,
// a service is named only for its own domain or a subdomain of it, and the
// artwork popover's links all passed the gate.
#include "Tavelo/history/HistoryPresentation.h"

#include "Platform/net/ParsedURL.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool isHostOf(const std::string& host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(std::string(".") + std::string(domain)));
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavelo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = net::ParsedURL::parse(text);
    if (historyview::isOpenableLink(text)) {
        check(startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://"));
        check(parsed && parsed->isHTTP() && !parsed->host.empty());
    }
    const std::string name = historyview::songServiceName(text);
    const std::string host = parsed ? parsed->host : std::string();
    if (name == "Spotify") {
        check(isHostOf(host, "spotify.com"));
    } else if (name == "Shazam") {
        check(isHostOf(host, "shazam.com"));
    } else {
        check(name == "Apple Music");
        check(!isHostOf(host, "spotify.com") && !isHostOf(host, "shazam.com"));
    }
    // Split the input between the entry's links.
    const std::size_t a = size / 3, b = 2 * size / 3;
    SongHistoryEntry entry;
    entry.artworkURL = text.substr(0, a);
    if (size % 2) entry.appleMusicURL = text.substr(a, b - a);
    if (size % 3) entry.shazamURL = text.substr(b);
    const auto state = historyview::artworkButtonState(entry, text);
    for (const auto* link : {&state.fullArtworkURL, &state.appleMusicURL, &state.shazamURL}) {
        if (*link) check(historyview::isOpenableLink(**link));
    }
    return 0;
}
