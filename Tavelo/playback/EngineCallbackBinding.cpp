/*
 * Copies an owner's callbacks onto an engine, one slot each, after having the engine configure its
 * remote commands. Every slot is assigned, so a callback left empty in the set replaces the
 * engine's earlier one rather than keeping it.
 */
#include "Tavelo/playback/EngineCallbackBinding.h"

namespace tavelo {

void bindAudioPlayerCallbacks(AudioPlayerCallbackConfigurable& engine, const AudioPlayerCallbacks& callbacks) {
    engine.configureRemoteCommands();
    engine.onTogglePlayPause = callbacks.onTogglePlayPause;
    engine.onPlay = callbacks.onPlay;
    engine.onPause = callbacks.onPause;
    engine.onNextTrack = callbacks.onNextTrack;
    engine.onPreviousTrack = callbacks.onPreviousTrack;
    engine.onMetadataUpdate = callbacks.onMetadataUpdate;
    engine.onMetadataRejected = callbacks.onMetadataRejected;
    engine.onStreamInfoUpdate = callbacks.onStreamInfoUpdate;
    engine.onBufferingChanged = callbacks.onBufferingChanged;
    engine.onNetworkPathChanged = callbacks.onNetworkPathChanged;
    engine.onPlaybackRecoveryFailed = callbacks.onPlaybackRecoveryFailed;
}

}  // namespace tavelo
