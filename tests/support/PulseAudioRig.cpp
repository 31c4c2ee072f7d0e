#include "tests/support/PulseAudioRig.h"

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
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& runtimeDir,
            const std::filesystem::path& out = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    const int null = ::open("/dev/null", O_RDWR);
    const int sink = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(sink, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void terminate(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int runAndWait(const std::vector<std::string>& argv, const std::filesystem::path& runtimeDir) {
    const pid_t pid = spawn(argv, runtimeDir);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PulseAudioRig::PulseAudioRig(std::string sinkName, std::chrono::milliseconds timeout) : sinkName_(std::move(sinkName)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pulse-rig-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        failure_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    runtimeDir_ = pattern;
    ::chmod(runtimeDir_.c_str(), 0700);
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            daemonPid_ = -1;
            failure_ = "pulseaudio exited at start (is it installed and allowed to run here?)";
            return;
        }
        if (answers()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    terminate(daemonPid_);
    daemonPid_ = -1;
    failure_ = "pulseaudio did not answer in time";
}

PulseAudioRig::~PulseAudioRig() {
    stopRecording();
    terminate(daemonPid_);
    std::error_code ec;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ec);
}

bool PulseAudioRig::answers() const {
    std::error_code ec;
    if (!std::filesystem::exists(runtimeDir_ / "pulse" / "native", ec)) return false;
    return runAndWait({"pactl", "-s", server(), "info"}, runtimeDir_) == 0;
}

bool PulseAudioRig::startRecording(const std::filesystem::path& file, int sampleRate, int channels) {
    if (!started() || recorderPid_ > 0) return false;
    recorderPid_ = spawn({"parec", "-s", server(), "-d", sinkName_ + ".monitor", "--raw", "--format=s16le",
                          "--rate=" + std::to_string(sampleRate), "--channels=" + std::to_string(channels),
                          "--latency-msec=20"},
                         runtimeDir_, file);
    return recorderPid_ > 0;
}

void PulseAudioRig::stopRecording() {
    terminate(recorderPid_);
    recorderPid_ = -1;
}

}  // namespace tavelo::test
