#pragma once

// A live HLS window for tests: the ffmpeg CLI writes a sine tone (or an audio
// file in a loop) in real time as 2 s segments of AAC (64 kbit/s unless told)
// into a temporary folder, a window of the last five (or `window`), and a
// loopback HTTP server serves the folder.
//
//   HlsRig rig(HlsRig::Segments::mpegts);
//   HlsRig song(HlsRig::Segments::mpegts, "/tmp/song.wav");  // the file, over and over
//   ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();   // bounded real wait
//   loader.startRaw(rig.playlistURL(), {}, handler);
//   rig.servedPlaylists();  // every playlist body the server gave out, in order
//
//   HlsRig ended(HlsRig::EndedList{3});  // a complete 3 s list (#EXT-X-ENDLIST), 1 s segments
//   rig.freeze(true);  // the playlist stops moving on: it is served as last given out
//   rig.refuse(true);  // the playlist and segments are answered 404 until refuse(false)
//
// MPEG-TS segments come from ffmpeg's HLS muxer (old segments deleted), ADTS
// segments from its segment muxer with a live list. The server hands out only
// complete playlists: one caught half-written gets the previous one again. ffmpeg
// is started with fork/exec (no shell) in its own process group and killed on
// destruction, which also removes the folder.

#include "tests/support/LoopbackHttpServer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavelo::test {

class HlsRig {
public:
    enum class Segments { mpegts, adts };
    // A complete list of MPEG-TS segments, written at once before the server starts.
    struct EndedList {
        int seconds = 3;
        int segmentSeconds = 1;
    };

    explicit HlsRig(Segments kind, int frequency = 440, int window = 5, int kbps = 64);
    HlsRig(Segments kind, const std::string& file);
    explicit HlsRig(EndedList list);
    ~HlsRig();
    HlsRig(const HlsRig&) = delete;
    HlsRig& operator=(const HlsRig&) = delete;

    const std::string& failure() const { return failure_; }
    std::string playlistURL() const { return server_.url("/live/index.m3u8"); }
    LoopbackHttpServer& server() { return server_; }

    // Waits (real time, bounded) until the window lists at least `count` segments.
    bool waitForSegments(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Segment file names of the current window, in order.
    std::vector<std::string> listedSegments() const;
    std::vector<std::string> servedPlaylists() const;
    // How many times the segment `name` was asked for.
    std::size_t segmentRequests(const std::string& name) const;
    void freeze(bool frozen);
    // While refusing, the playlist and every segment are answered 404.
    void refuse(bool refusing);
    // Ends ffmpeg and starts it again on the same folder and names, as an operator
    // restarts an encoder: its segments are named and numbered from the first once
    // more, and until its first one is done the server hands out the last list.
    bool restartEncoder();

private:
    void start(Segments kind, std::vector<std::string> input, int window = 5, int kbps = 64);
    void serve(const std::string& extension);
    std::string readPlaylist() const;

    std::string dir_;
    std::string failure_;
    pid_t pid_ = -1;
    std::vector<std::string> argv_;
    mutable std::mutex mutex_;
    mutable std::string lastComplete_;
    std::vector<std::string> served_;
    bool frozen_ = false;
    std::atomic<bool> refusing_{false};
    // Last, so that it stops (and its handlers end) before the state they read goes.
    LoopbackHttpServer server_;
};

}  // namespace tavelo::test
