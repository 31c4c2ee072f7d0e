#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class PlayerViewModel;

// The intake of stream metadata as the player sees it. The metadata subsystem
// implements it and writes the player's now-playing fields through the player
// it is linked to. Main thread.
class MetadataHandling {
public:
    virtual ~MetadataHandling() = default;

    virtual void setPlayer(std::weak_ptr<PlayerViewModel> player) = 0;

    virtual void handleStreamMetadata(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                                      bool isReplay) = 0;
    // Holds the stream's artist and title back while a manual recognition result is shown.
    virtual void deferStreamMetadata(const std::optional<std::string>& artist,
                                     const std::optional<std::string>& title) = 0;
    virtual void handleMetadataRejected() = 0;
    // Drops the held-back stream metadata.
    virtual void clearDeferredStreamMetadata() = 0;
    // Cancels the pending song lookup and metadata wait.
    virtual void cancelPendingWork() = 0;
    virtual void refreshLookup() = 0;
    // Keeps what the player shows now, to come back after a manual recognition result.
    virtual void snapshotNowPlayingForOverlay() = 0;
    // Shows the held-back stream metadata of the current station again; false when there was none.
    virtual bool replayDeferredStreamMetadata() = 0;
};

// Until the metadata subsystem is linked: stream metadata is not taken in.
class NoMetadataHandler : public MetadataHandling {
public:
    void setPlayer(std::weak_ptr<PlayerViewModel>) override {}
    void handleStreamMetadata(const std::optional<std::string>&, const std::optional<std::string>&, bool) override {}
    void deferStreamMetadata(const std::optional<std::string>&, const std::optional<std::string>&) override {}
    void handleMetadataRejected() override {}
    void clearDeferredStreamMetadata() override {}
    void cancelPendingWork() override {}
    void refreshLookup() override {}
    void snapshotNowPlayingForOverlay() override {}
    bool replayDeferredStreamMetadata() override { return false; }
};

}  // namespace tavelo
