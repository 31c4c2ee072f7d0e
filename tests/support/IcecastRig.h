#pragma once

// A real Icecast server on 127.0.0.1 for stream tests, fed by the ffmpeg CLI.
//
//   IcecastRig rig;                                   // starts icecast2 on a free port
//   ASSERT_TRUE(rig.started()) << rig.failure();
//   rig.feedMp3("/live.mp3", 440);                     // sine tone, MP3 128k
//   rig.feedAac("/live.aac", 660);                     // sine tone, AAC 64k ADTS
//   rig.feedFile("/song.mp3", "/tmp/song.wav");         // a file in a loop, MP3 128k
//   ASSERT_TRUE(rig.waitForMount("/live.mp3"));        // bounded wait until it is live
//   rig.setStreamTitle("/live.mp3", "Artist - Title");
//   rig.url("/live.mp3");                              // http://127.0.0.1:PORT/live.mp3
//   rig.stopServer(); rig.startServer();               // same port, feeders restarted
//
// Every process is started with fork/exec and an argument vector (no shell) in its
// own process group, and killed on destruction. The config and the server's folders
// live in a fresh temporary folder that is removed on destruction. As root the
// server drops to nobody:nogroup, so its folders are handed to that user.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavelo::test {

class IcecastRig {
public:
    IcecastRig();
    ~IcecastRig();
    IcecastRig(const IcecastRig&) = delete;
    IcecastRig& operator=(const IcecastRig&) = delete;

    // Whether the server answers; failure() says why when it does not.
    bool started() const { return serverPid_ > 0; }
    const std::string& failure() const { return failure_; }

    int port() const { return port_; }
    std::string url(const std::string& mount) const;
    const std::string& sourcePassword() const { return sourcePassword_; }
    const std::string& adminPassword() const { return adminPassword_; }

    // Starts an ffmpeg process that feeds `mount` (starting with '/') in real time
    // with a sine tone. False when the process could not be started.
    bool feedMp3(const std::string& mount, int frequency = 440);
    bool feedAac(const std::string& mount, int frequency = 660);
    // Feeds an audio file, over and over, as MP3 128k.
    bool feedFile(const std::string& mount, const std::string& file);
    // Stops the feeder of `mount` (the mount goes away).
    void stopFeed(const std::string& mount);

    // Waits until the mount is live (its listener URL answers with audio); a server
    // or feeder that ends meanwhile is started again. When it never comes up, the
    // feeders' output and the server's error log go to stderr.
    bool waitForMount(const std::string& mount, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // How many listeners the mount has now (admin statistics); -1 when unknown.
    int listeners(const std::string& mount) const;
    // Sets the StreamTitle through the admin endpoint; false when the server refused.
    // With a charset (source clients send "UTF-8") the server converts the title
    // to the mount's charset, Latin-1 on an MP3 mount, and writes each character
    // outside it as a numeric character reference ("&#8211;").
    bool setStreamTitle(const std::string& mount, const std::string& title, const std::string& charset = {}) const;

    // Stops the server (feeders are stopped too); startServer() brings it back on
    // the same port and restarts the feeders that ran.
    void stopServer();
    bool startServer();

private:
    struct Feed {
        std::string mount;
        std::string codec;  // "mp3" or "aac"
        int frequency = 0;
        pid_t pid = -1;
        std::string file;  // played in a loop instead of a tone when set
    };

    bool writeConfig();
    bool startFeed(Feed& feed);
    // Whether the server answers within `timeout`; `exitStatus` gets the wait status
    // when it exited instead (and is left alone otherwise).
    bool waitForServer(std::chrono::milliseconds timeout, int* exitStatus = nullptr);
    // One HTTP GET on loopback; the status code, or 0 when nothing answered.
    int httpStatus(const std::string& pathAndQuery, bool withAdminAuth, std::string* body = nullptr,
                   std::size_t readLimit = 4096) const;

    std::string dir_;
    std::string failure_;
    std::string sourcePassword_;
    std::string adminPassword_;
    int port_ = 0;
    pid_t serverPid_ = -1;
    bool exitedEarly_ = false;  // the last start ended with the server gone, not slow
    std::vector<Feed> feeds_;
};

}  // namespace tavelo::test
