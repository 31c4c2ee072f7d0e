#include "Platform/nowplaying/NowPlayingInfoCenter.h"

namespace tavelo::nowplaying {

NowPlayingInfoCenter& NowPlayingInfoCenter::shared() {
    static NowPlayingInfoCenter center;
    return center;
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
    info_ = std::move(info);
    changed.emit();
}

void NowPlayingInfoCenter::setPlaybackState(PlaybackState state) {
    state_ = state;
    changed.emit();
}

}  // namespace tavelo::nowplaying
