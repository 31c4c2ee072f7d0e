#pragma once

#include "Tavelo/model/Station.h"

#include <optional>
#include <string>

namespace tavelo {

// Receives now-playing updates from the player view model's dispatcher, which
// holds its observers weakly. Both engines implement it. Main thread.
class NowPlayingObserver {
public:
    virtual ~NowPlayingObserver() = default;
    virtual void nowPlayingDidChange(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                                     const Station& station, const std::optional<std::string>& artworkURL) = 0;
};

}  // namespace tavelo
