#pragma once
// Plays an HLS playlist: polls it, follows a master playlist to its highest-bandwidth
// variant, works out which segments are new and fetches them one after another.
//
// Raw mode (startRaw) splits every segment into compressed packets with their
// format, like a direct stream; the engine plays them. The first segment of a poll
// is parsed while it downloads, each further one from a body fetched ahead while
// its predecessor was parsed. PCM mode (start) decodes every segment to
// interleaved float at its own rate and channel count; the recogniser uses it.
// A start may bring the playlist's text that the caller has just read; the first
// poll then reads that instead of asking again. A raw start given its play's
// memory of handed-on segments (setPlayedSegments) goes on after them and never
// hands one on again; a window that moved past all of them starts as a first load,
// and so does a list that started over (see HLSPlayedSegments), in any poll.
//
// Everything runs on the main queue, the handlers included. A playlist that cannot
// be fetched or read, masters nested deeper than maxPlaylistDepth, or
// maxFailedSegments segments in a row that give no audio end the loop and are
// reported to the failure handler; a single segment that cannot be fetched or read
// is skipped. stop() (and the destructor)
// ends the loop and cancels every transfer it has running, the one fetched ahead
// included.

#include "Platform/net/HttpClient.h"
#include "Platform/runtime/Clock.h"
#include "Tavelo/engine/source/HLSPlayedSegments.h"
#include "Tavelo/engine/source/HLSPlaylist.h"
#include "Tavelo/engine/source/StreamPCMSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavelo {

class HLSStreamLoader : public HLSStreamReader {
public:
    // Remembered segment URLs beyond those of the current playlist; older ones are
    // forgotten.
    static constexpr std::size_t seenLimit = HLSPlayedSegments::limit;
    static constexpr std::size_t playlistByteLimit = 1024 * 1024;
    static constexpr std::size_t segmentByteLimit = 32 * 1024 * 1024;
    // A streamed segment reaches the parser in pieces of this size.
    static constexpr std::size_t streamChunkBytes = 4096;
    // Master playlists followed before a media playlist, at most.
    static constexpr int maxPlaylistDepth = 3;
    // Segments in a row that give no audio before the stream counts as failed.
    static constexpr int maxFailedSegments = 3;

    // `client` defaults to the shared session.
    explicit HLSStreamLoader(net::HttpClient* client = nullptr);
    ~HLSStreamLoader() override;
    HLSStreamLoader(const HLSStreamLoader&) = delete;
    HLSStreamLoader& operator=(const HLSStreamLoader&) = delete;

    void startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler rawHandler,
                  std::string firstPlaylist = {}) override;
    void start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler handler,
               std::string firstPlaylist = {}) override;
    void stop() override;
    void setOnFailure(FailureHandler handler) override;
    void setOnCaughtUp(std::function<void()> handler) override;
    void setOnStartedOver(std::function<void()> handler) override;
    void setPlayedSegments(std::shared_ptr<HLSPlayedSegments> played) override;

    // max(targetDuration / 2, 2 s).
    static rt::Duration pollInterval(double targetDuration);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavelo
