#include "Platform/nowplaying/NowPlayingInfoCenter.h"

#include "Platform/text/Unicode.h"

namespace tavelo::nowplaying {

NowPlayingInfoCenter& NowPlayingInfoCenter::shared() {
    static NowPlayingInfoCenter center;
    return center;
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
    // Titles come from streams and links: the desktop shows and publishes none
    // of their control characters.
    if (info) {
        for (auto* field : {&info->title, &info->artist, &info->albumTitle})
            if (*field) *field = text::replacingControlCharacters(**field);
    }
    info_ = std::move(info);
    changed.emit();
}

void NowPlayingInfoCenter::setPlaybackState(PlaybackState state) {
    state_ = state;
    changed.emit();
}

}  // namespace tavelo::nowplaying
