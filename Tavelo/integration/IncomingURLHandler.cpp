/*
 * Checks whether a URL carries the tavelo scheme and turns its query into a playback command,
 * passed to execute before handle returns. The return value tells whose link it was, not whether
 * anything plays: past the scheme check each path returns true, and a refusal leaves just a log
 * line. A stationID found among the favorites wins. Otherwise name and url are both required, and
 * the stream address is looked up among the favorites before a temporary station is built for it.
 */
#include "Tavelo/integration/IncomingURLHandler.h"

#include "Platform/net/URLComponents.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/StringHelpers.h"

#include <map>

namespace tavelo {

namespace {

const log::Logger& incomingURLLogger() {
    static const log::Logger& logger = *new log::Logger(makeLogger("IncomingURL"));  // never destroyed: threads log at exit
    return logger;
}

// Changes the letters A to Z alone, whatever the locale, so the bytes of UTF-8 text outside ASCII
// stay as they are.
std::string lowercasedASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string replacingPlusWithSpace(std::string value) {
    for (char& c : value)
        if (c == '+') c = ' ';
    return value;
}

}  // namespace

bool isHTTPURLString(std::string_view text) {
    if (text.empty()) return false;
    const auto url = net::URLComponents::parse(text);
    // A host that is present but empty is refused like a missing one, since there would be nothing
    // to connect to.
    if (!url || !url->scheme || !url->host || url->host->empty()) return false;
    const std::string scheme = lowercasedASCII(*url->scheme);
    return scheme == "http" || scheme == "https";
}

bool IncomingURLHandler::handle(std::string_view urlText, const std::vector<Station>& favorites, const Execute& execute) {
    // Scheme and host are read leniently first, so that a broken link of ours is
    // reported as malformed rather than ignored as someone else's.
    const auto colon = urlText.find(':');
    if (colon == std::string_view::npos || lowercasedASCII(std::string(urlText.substr(0, colon))) != "tavelo") return false;
    std::optional<std::string> host;
    if (const auto parsed = net::URLComponents::parse(urlText)) {
        host = parsed->host;
    } else if (urlText.substr(colon + 1, 2) == "//") {
        // Unparseable links still name their host as a URL parser would: without
        // user part and port.
        auto authority = urlText.substr(colon + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        // A "]" after the last colon means that the colon belongs to an IPv6 address: "[::1]"
        // stays whole, while "[::1]:80" loses its ":80".
        if (const auto port = authority.rfind(':'); port != std::string_view::npos && authority.find(']', port) == std::string_view::npos)
            authority = authority.substr(0, port);
        if (!authority.empty()) host = std::string(authority);
    }
    if (!host || lowercasedASCII(*host) != "play") {
        incomingURLLogger().info("Unsupported tavelo host: " + (host ? *host : std::string("nil")));
        return true;
    }
    // Parsed again because the first result ended with its if block; a link whose host was read by
    // hand above stops here as malformed.
    const auto url = net::URLComponents::parse(urlText);
    if (!url) {
        incomingURLLogger().info("Malformed URL");
        return true;
    }

    // The last item of a name decides: "name=a&name=b" gives "b", and "name=a&name" leaves no name
    // at all, as an item without a value erases the earlier one.
    std::map<std::string, std::string> query;
    for (const auto& item : url->queryItems.value_or(std::vector<net::URLComponents::QueryItem>{})) {
        if (item.value) {
            query[item.name] = replacingPlusWithSpace(*item.value);
        } else {
            query.erase(item.name);
        }
    }
    auto entry = [&](const char* name) -> std::string {
        auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    };

    // The id is compared as exact text, so its letter case must match. An id that is no favorite
    // is no error: the link can still play by its name and url.
    if (auto it = query.find("stationID"); it != query.end()) {
        for (const auto& favorite : favorites) {
            if (favorite.id.uuidString() == it->second) {
                execute(PlaybackCommand{PlaybackCommandSource::incomingURL, PlaybackCommandAction::playStation(favorite),
                                        PlaybackCommandContext::active(ActiveContext::favorites), false,
                                        CurrentStationSelectionBehavior::restartPlayback, false});
                return true;
            }
        }
    }

    const std::string rawName(text::trimmed(entry("name")));
    // A name of a megabyte would hold the main thread in text layout wherever it is shown.
    if (isOverlongName(rawName))
        incomingURLLogger().info("Play link name of " + std::to_string(rawName.size()) + " bytes cut to " +
                                 std::to_string(kMaxNameBytes));
    // Trimmed a second time, because the cut can leave a space at the end.
    const std::string name(text::trimmed(boundedName(rawName)));
    const std::string streamURL(text::trimmed(entry("url")));
    if (name.empty() || !isHTTPURLString(streamURL)) {
        incomingURLLogger().info("Invalid play link (name or url missing/invalid)");
        return true;
    }

    std::optional<Station> station;
    PlaybackCommandContext context = PlaybackCommandContext::active(ActiveContext::catalog);
    // The first favorite with exactly this address is played under its stored name; the link's
    // name then shows up in the log alone.
    for (const auto& favorite : favorites) {
        if (favorite.streamURL == streamURL) {
            station = favorite;
            context = PlaybackCommandContext::active(ActiveContext::favorites);
            break;
        }
    }
    if (!station) {
        Station transient;
        // The id is made anew for each link, so opening the same link twice gives two stations
        // with different ids.
        transient.id = Uuid::random();
        transient.name = name;
        transient.streamURL = streamURL;
        // A missing or unusable logo doesn't refuse the link; the station just goes without an
        // icon.
        if (auto logo = query.find("logo"); logo != query.end() && isHTTPURLString(logo->second)) transient.favicon = logo->second;
        station = std::move(transient);
    }

    incomingURLLogger().info("Playing from incoming URL: " + name);
    execute(PlaybackCommand{PlaybackCommandSource::incomingURL, PlaybackCommandAction::playStation(*station), context,
                            false, CurrentStationSelectionBehavior::restartPlayback, true});
    return true;
}

}  // namespace tavelo
