#pragma once

namespace tavelo {

// The player's phase.
enum class PlaybackPhase {
    stopped,     // nothing plays
    loaded,      // a station is current but not playing
    starting,    // playback was requested and the engine is starting
    buffering,   // the engine is filling its buffer
    playing,     // audio is heard
    recovering,  // the engine is reconnecting after a failure
    failed,      // playback failed and the player stopped trying
};

// starting … recovering: the player counts as playing, "playbackStateDidChange"
// is posted only when the phase enters or leaves this set, and automatic
// recognition runs only here.
constexpr bool isActive(PlaybackPhase phase) {
    return phase >= PlaybackPhase::starting && phase <= PlaybackPhase::recovering;
}

}  // namespace tavelo
