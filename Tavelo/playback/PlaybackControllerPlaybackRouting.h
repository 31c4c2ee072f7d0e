/*
 * Abstract interface with queries for the player's station, phase, track and recognition state,
 * and commands to start, step, stop or recognize. PlaybackController takes it as a weak_ptr at
 * registration, so registering does not by itself keep the player alive. Resume, toggle and stop
 * return nothing, so a caller learns their effect from the queries.
 */
#pragma once

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/ShazamCoordinating.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo {

// How the playback controller reaches the live player. Main thread.
class PlaybackControllerPlaybackRouting {
public:
    // Virtual, so an implementation can be destroyed through a pointer to this interface.
    virtual ~PlaybackControllerPlaybackRouting() = default;

    virtual std::optional<Station> currentStation() const = 0;
    virtual PlaybackPhase playbackPhase() const = 0;
    virtual std::optional<std::string> nowPlayingArtist() const = 0;
    virtual std::optional<std::string> nowPlayingTitle() const = 0;
    virtual bool isRecognizing() const = 0;
    virtual bool recognitionSuccess() const = 0;
    virtual std::optional<std::string> recognitionError() const = 0;
    virtual bool isPlayerPresented() const = 0;
    virtual void setIsPlayerPresented(bool presented) = 0;
    // The caller shares ownership, so the engine lives at least as long as the returned pointer is
    // held.
    virtual std::shared_ptr<AudioPlayerServiceProtocol> audio() const = 0;

    virtual void play(const Station& station, bool force) = 0;
    virtual void playWithContext(const Station& station, ActiveContext context,
                                 CurrentStationSelectionBehavior behavior, bool force) = 0;
    virtual void resumePlayback() = 0;
    virtual void togglePlayback() = 0;
    // The result can be empty; test it before use.
    virtual std::optional<Station> playNext(bool force) = 0;
    virtual std::optional<Station> playPrevious(bool force) = 0;
    virtual void stop() = 0;
    // On the player's next/previous source.
    virtual void setActiveContext(ActiveContext context) = 0;
    virtual void startRecognition(RecognitionRequestSource source) = 0;
};

}  // namespace tavelo
