/*
 * Runs a dbus-daemon as a child, learns its address from the line it prints into a pipe, and
 * points this whole process at that bus until destruction. Clients get the same address through
 * their own environment: run waits for one and collects its output, while spawn leaves it running
 * and notes its pid. That list of pids decides what stopProcess may signal and reap. Destruction
 * goes in reverse: clients first, then the daemon, then the caller's former bus address.
 */
#include "tests/support/PrivateSessionBus.h"

#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace tavelo::test {

namespace {

// Reads what the child writes until it closes the pipe or the deadline passes.
std::string readAll(int fd, std::chrono::steady_clock::time_point deadline, bool* timedOut) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew on each pass, so interrupted polls and small reads
        // cannot stretch the limit. Less than a whole millisecond rounds down to 0 and counts as
        // timed out.
        if (left.count() <= 0) {
            *timedOut = true;
            return out;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes only when every copy of the write end is closed, so a descendant that
        // inherited the output keeps this loop going after the child itself has gone.
        if (n <= 0) return out;
        // Past the cap the data is still read but dropped; otherwise the child would block on a
        // full pipe and look as if it had hung.
        if (out.size() < (1u << 20)) out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    // The text is copied because a later setenv may invalidate getenv's pointer. The flag tells an
    // unset variable from an empty one, so the destructor can restore either.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    // The daemon stays our child, in a process group of its own with the services
    // it starts on demand (the portals), and ends when this process does, however
    // it ends.
    ChildOptions options;
    options.stdoutFd = fds[1];
    options.deathSignal = SIGTERM;
    const pid_t child = startChild({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"},
                                   options);
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        failure_ = "dbus-daemon could not be started";
        return;
    }
    // The daemon keeps the pipe open; read until the address line arrived.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[512];
    // The address may arrive in pieces. Polling in slices of 100 ms lets the deadline be checked
    // even while the daemon stays silent.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file here means the daemon closed its output before finishing the line; the
        // missing newline then leads to the failure below.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const auto end = text.find('\n');
    address_ = end == std::string::npos ? std::string() : text.substr(0, end);
    pid_ = child;
    if (address_.empty()) {
        failure_ = "dbus-daemon printed no address: " + text;
        endChild(pid_);
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    // stopProcess erases from children_, which would invalidate the iterators of a loop running
    // over the member itself.
    const auto children = children_;
    for (const pid_t child : children) stopProcess(child);
    // The daemon and what it started (a document portal unmounts its folder as it ends).
    endChild(pid_, std::chrono::seconds(5));
    if (hadPreviousAddress_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

PrivateSessionBus::Result PrivateSessionBus::run(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds limit) const {
    Result result;
    int fds[2];
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return result;
    ChildOptions options;
    options.stdoutFd = fds[1];
    options.ownGroup = false;
    options.setEnv = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    const pid_t child = startChild(argv, options);
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return result;
    }
    bool timedOut = false;
    result.output = readAll(fds[0], std::chrono::steady_clock::now() + limit, &timedOut);
    ::close(fds[0]);
    // The kill must precede waitpid, which has no time limit. Output read up to then is kept,
    // while exitCode stays -1.
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

pid_t PrivateSessionBus::spawn(const std::vector<std::string>& argv, const std::string& outputFile) {
    if (argv.empty()) return -1;
    ChildOptions options;
    options.stdoutPath = outputFile;
    options.ownGroup = false;
    options.setEnv = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    const pid_t child = startChild(argv, options);
    if (child > 0) children_.push_back(child);
    return child;
}

void PrivateSessionBus::stopProcess(pid_t pid) {
    const auto it = std::find(children_.begin(), children_.end(), pid);
    // A pid that spawn did not record, or that was already stopped, is ignored: once reaped, its
    // number may belong to an unrelated process.
    if (pid <= 0 || it == children_.end()) return;
    children_.erase(it);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace tavelo::test
