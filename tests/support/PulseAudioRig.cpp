/*
 * Starts a PulseAudio daemon in a temporary runtime folder, waits until it answers a client, and
 * records what is played to its null sink. The constructor leaves either a running daemon or a
 * reason in failure_. Both the daemon and the client tools find each other through the socket
 * below that folder, so the folder has to outlive them: destruction ends the recorder, then the
 * daemon, and removes the folder last.
 */
#include "tests/support/PulseAudioRig.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavelo::test {

namespace {

// Starts argv in its own process group with XDG_RUNTIME_DIR set; stdout goes to
// `out` when given, else to /dev/null.
ChildOptions inRuntimeDir(const std::filesystem::path& runtimeDir, const std::filesystem::path& out = {}) {
    ChildOptions options;
    options.stdoutPath = out.string();
    options.setEnv = {{"XDG_RUNTIME_DIR", runtimeDir.string()}};
    // PulseAudio clients follow PULSE_SERVER, so an inherited value could lead them to the
    // developer's own sound server.
    options.unsetEnv = {"PULSE_SERVER"};
    // A daemon that never exits by itself ends with the test process, however it ends.
    options.deathSignal = SIGTERM;
    return options;
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& runtimeDir,
            const std::filesystem::path& out = {}) {
    return startChild(argv, inRuntimeDir(runtimeDir, out));
}

int runAndWait(const std::vector<std::string>& argv, const std::filesystem::path& runtimeDir) {
    return runChild(argv, inRuntimeDir(runtimeDir));
}

}  // namespace

PulseAudioRig::PulseAudioRig(std::string sinkName, std::chrono::milliseconds timeout) : sinkName_(std::move(sinkName)) {
    // An empty TMPDIR counts as unset; TMPDIR=/var/tmp gives the prefix /var/tmp/pulse-rig-.
    const char* tmp = std::getenv("TMPDIR");
    runtimeDir_ = makeTempFolder(std::string(tmp && *tmp ? tmp : "/tmp") + "/pulse-rig-", failure_);
    if (runtimeDir_.empty()) return;
    ::chmod(runtimeDir_.c_str(), 0700);
    // With -n no default start-up script is read, so the null sink and the socket have to be
    // loaded here. Anonymous access spares clients the cookie, and an idle time of -1 keeps the
    // daemon alive between clients.
    const pid_t pid = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                             "--use-pid-file=no", "--log-target=stderr",
                             "-L", "module-null-sink sink_name=" + sinkName_,
                             "-L", "module-native-protocol-unix auth-anonymous=1"},
                            runtimeDir_);
    if (pid < 0) {
        failure_ = "pulseaudio could not be started";
        return;
    }
    daemonPid_ = pid;
    bool exited = false;
    // The wait ends on an exit as well as on an answer, and `exited` tells which it was. The exit
    // is tested first, so no client is started against a dead daemon.
    if (waitUntil([&] { return (exited = childExited(daemonPid_)) || answers(); }, timeout, std::chrono::milliseconds(50))) {
        if (!exited) return;
        failure_ = "pulseaudio exited at start (is it installed and allowed to run here?)";
        return;
    }
    endChild(daemonPid_);
    failure_ = "pulseaudio did not answer in time";
}

PulseAudioRig::~PulseAudioRig() {
    stopRecording();
    endChild(daemonPid_);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ec);
}

bool PulseAudioRig::answers() const {
    std::error_code ec;
    // The cheap look for the socket avoids starting pactl too early. The file alone does not prove
    // the server is serving, hence the real request that follows.
    if (!std::filesystem::exists(runtimeDir_ / "pulse" / "native", ec)) return false;
    return runAndWait({"pactl", "-s", server(), "info"}, runtimeDir_) == 0;
}

bool PulseAudioRig::startRecording(const std::filesystem::path& file, int sampleRate, int channels) {
    // One recording at a time: a second start is refused while a recorder pid is held.
    if (!started() || recorderPid_ > 0) return false;
    // PulseAudio names a sink's monitor source after the sink, so tavelo_test is recorded from
    // tavelo_test.monitor. parec writes to standard output, which goes to `file`.
    recorderPid_ = spawn({"parec", "-s", server(), "-d", sinkName_ + ".monitor", "--raw", "--format=s16le",
                          "--rate=" + std::to_string(sampleRate), "--channels=" + std::to_string(channels),
                          "--latency-msec=20"},
                         runtimeDir_, file);
    return recorderPid_ > 0;
}

void PulseAudioRig::stopRecording() { endChild(recorderPid_); }

}  // namespace tavelo::test
