#pragma once

// What the desktop shows as playing: one process-wide record of the title,
// artist, album, artwork, live flag and playback rate, and the playback state.
// Written on the main thread; the desktop bridge (MprisServer) follows it.

#include "Platform/image/Image.h"
#include "Platform/runtime/Signal.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo::nowplaying {

// An image shown with the now-playing information. Shared and immutable, so
// that the same artwork written twice is recognised as the same.
using Artwork = std::shared_ptr<const image::Image>;

struct NowPlayingInfo {
    bool isLiveStream = false;
    std::optional<double> playbackRate;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> albumTitle;
    Artwork artwork;

    bool operator==(const NowPlayingInfo&) const = default;
};

enum class PlaybackState { stopped, playing, paused };

class NowPlayingInfoCenter {
public:
    static NowPlayingInfoCenter& shared();

    // Absent when nothing is shown.
    const std::optional<NowPlayingInfo>& nowPlayingInfo() const { return info_; }
    void setNowPlayingInfo(std::optional<NowPlayingInfo> info);

    PlaybackState playbackState() const { return state_; }
    void setPlaybackState(PlaybackState state);

    // Emitted after every write, repeated values included; listeners compare.
    rt::Signal<> changed;

private:
    std::optional<NowPlayingInfo> info_;
    PlaybackState state_ = PlaybackState::stopped;
};

}  // namespace tavelo::nowplaying
