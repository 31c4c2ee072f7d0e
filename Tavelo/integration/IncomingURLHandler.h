#pragma once

#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// Plays the station a "tavelo://play?…" link names: a favorite by "stationID",
// or any HTTP stream by "name" and "url" (with an optional "logo").
class IncomingURLHandler {
public:
    using Execute = std::function<void(const PlaybackCommand&)>;

    // True when the URL has the application's scheme, whatever then happens to it.
    // Runs at most one command through execute.
    static bool handle(std::string_view url, const std::vector<Station>& favorites, const Execute& execute);
};

// Not empty, parses as a URL, scheme http or https, and has a host.
bool isHTTPURLString(std::string_view text);

}  // namespace tavelo
