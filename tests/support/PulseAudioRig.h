#pragma once

// A private PulseAudio daemon for audio tests, with one null sink whose monitor
// can be recorded.
//
//   PulseAudioRig rig;                         // starts pulseaudio in a temp runtime folder
//   if (!rig.started()) GTEST_SKIP() << rig.failure();
//   rig.server();                              // "unix:/tmp/.../pulse/native" for clients
//   rig.sinkName();                            // the null sink to play to
//   rig.startRecording(file, 44100, 2);        // parec of the sink's monitor, raw s16le
//   ...play...
//   rig.stopRecording();
//
// Processes are started with fork/exec and an argument vector (no shell) in their
// own process group and killed on destruction or when the test process dies; the
// runtime folder (mode 0700) is removed on destruction too.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tavelo::test {

class PulseAudioRig {
public:
    explicit PulseAudioRig(std::string sinkName = "tavelo_test",
                           std::chrono::milliseconds timeout = std::chrono::seconds(15));
    ~PulseAudioRig();
    PulseAudioRig(const PulseAudioRig&) = delete;
    PulseAudioRig& operator=(const PulseAudioRig&) = delete;

    bool started() const { return daemonPid_ > 0; }
    const std::string& failure() const { return failure_; }

    std::string server() const { return "unix:" + (runtimeDir_ / "pulse" / "native").string(); }
    const std::string& sinkName() const { return sinkName_; }

    // Records the sink's monitor as raw signed 16-bit little-endian samples into
    // `file`, until stopRecording(). False when parec could not be started.
    bool startRecording(const std::filesystem::path& file, int sampleRate, int channels);
    void stopRecording();

private:
    bool answers() const;

    std::string sinkName_;
    std::string failure_;
    std::filesystem::path runtimeDir_;
    pid_t daemonPid_ = -1;
    pid_t recorderPid_ = -1;
};

}  // namespace tavelo::test
