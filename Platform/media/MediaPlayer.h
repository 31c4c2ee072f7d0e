#pragma once

// The desktop's media player for one stream URL, on GStreamer's playbin: it
// plays the URL with the given HTTP header fields, user agent and cookies (on
// every request, the HLS demuxer's own ones too), keeps the forward-buffer
// duration filled ahead while it plays but starts as soon as it can keep up
// (BufferingGate), reports its time-control status
// (paused, waiting, playing) when it changes, and delivers the stream's timed
// metadata as (identifier, value) pairs.
//
// Identifiers: an ICY stream title is "icy/StreamTitle"; separate artist and
// title tags (ID3 and the like) are "id3/TPE1" and "id3/TIT2".
//
// Callbacks run on the player's own bus thread; they must not destroy the
// player. The destructor stops the thread, so no callback runs after it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavelo::media {

enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

struct MetadataItem {
    std::string identifier;
    std::string value;
    bool operator==(const MetadataItem&) const = default;
};

// Why a player stopped by itself. An HLS demuxer ends its stream only at the end
// of a list that is complete (#EXT-X-ENDLIST): then it has played all there is.
struct StreamEnd {
    enum class Kind { none, failed, ended, listEnded };
    Kind kind = Kind::none;
    std::string reason;  // the error's text when failed

    bool operator==(const StreamEnd&) const = default;
};

// Where the sound goes.
struct AudioOutput {
    enum class Kind { automatic, silentClocked, pulse };
    Kind kind = Kind::automatic;
    std::string pulseServer;  // pulse only; empty = the default server
    std::string pulseDevice;  // pulse only; empty = the default sink

    static AudioOutput silent() { return {Kind::silentClocked, {}, {}}; }
    static AudioOutput pulse(std::string server, std::string device = {}) {
        return {Kind::pulse, std::move(server), std::move(device)};
    }
};

struct MediaItem {
    std::string url;  // http or https
    std::vector<std::pair<std::string, std::string>> headerFields;  // "User-Agent" becomes the user agent
    std::vector<std::string> cookies;  // "name=value" each, already chosen for this URL
    double preferredForwardBufferDuration = 0;  // seconds; 0 leaves the choice to the player
};

// What a playback engine needs of a media player; MediaPlayer is the real one.
class Player {
public:
    using StatusHandler = std::function<void(TimeControlStatus)>;
    using MetadataHandler = std::function<void(std::vector<MetadataItem>)>;

    virtual ~Player() = default;
    // Set before play(); they are not replaced while the player runs.
    virtual void setStatusHandler(StatusHandler handler) = 0;
    virtual void setMetadataHandler(MetadataHandler handler) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Linear, 0...1.
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    // Any thread.
    virtual TimeControlStatus timeControlStatus() const = 0;
    // Any thread; set before the paused status it causes is reported.
    virtual StreamEnd streamEnd() const { return {}; }
    // Any thread; the HLS segments it has downloaded, in order, as absolute URLs.
    virtual std::vector<std::string> fetchedSegments() const { return {}; }
};

class MediaPlayer final : public Player {
public:
    MediaPlayer(MediaItem item, AudioOutput output = {});
    // Stops the pipeline; one that has not stopped within the stop bound is
    // left behind on a thread of its own (logged).
    ~MediaPlayer() override;
    // 5 s unless set.
    static void setStopBound(std::chrono::milliseconds bound);
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    void setStatusHandler(StatusHandler handler) override;
    void setMetadataHandler(MetadataHandler handler) override;
    void play() override;
    void pause() override;
    void setVolume(float volume) override;
    float volume() const override { return volume_.load(); }
    TimeControlStatus timeControlStatus() const override { return status_.load(); }
    StreamEnd streamEnd() const override;
    std::vector<std::string> fetchedSegments() const override;
    const MediaItem& item() const { return item_; }

    struct Impl;

private:
    void busLoop();
    void updateStatus();
    void handleTags(void* tagList);

    MediaItem item_;
    std::unique_ptr<Impl> impl_;
    std::atomic<float> volume_{1.0f};
    std::atomic<TimeControlStatus> status_{TimeControlStatus::paused};
    // Set on the caller's thread, called on the bus thread.
    std::mutex handlerMutex_;
    StatusHandler onStatus_;
    MetadataHandler onMetadata_;
    std::thread busThread_;
};

}  // namespace tavelo::media
