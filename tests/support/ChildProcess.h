#pragma once

// Starting and ending the helper programs that tests run beside them (servers,
// encoders, command-line clients).

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::test {

struct ChildOptions {
    // Where stdout goes: `stdoutFd` when it is 0 or more (the child gets a copy),
    // else the file at `stdoutPath` (appended to or truncated), else /dev/null.
    int stdoutFd = -1;
    std::string stdoutPath;
    bool appendStdout = false;
    // stderr goes where stdout goes, or to /dev/null.
    bool stderrToStdout = false;
    // A process group of its own, so that the child's own children end with it.
    bool ownGroup = true;
    // Killed when the test process dies, however it dies; by `deathSignal`, so a
    // child that cleans up after itself can take SIGTERM.
    bool dieWithParent = true;
    int deathSignal = SIGKILL;
    // Changes to the child's environment (the test's own is left alone).
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::vector<std::string> unsetEnv;
};

// Starts `argv` (looked up on PATH) with stdin on /dev/null; -1 when it could not fork.
pid_t startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Ends the child and its group: TERM, up to `grace` for it to exit, then KILL; reaps
// it and sets `pid` to -1. Nothing happens for a pid of 0 or less.
void endChild(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

// Whether the child has exited (reaping it, and setting `pid` to -1 so that no
// later call signals a process that got the number since), or was never started.
// `status`, when given, gets the wait status of a child that exited just now.
bool childExited(pid_t& pid, int* status = nullptr);

// Runs `argv` to its end; its exit status, or -1 when it did not exit normally.
int runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A new folder at `prefix` followed by six random characters, for a helper
// program's files; empty, with `failure` saying why, when it cannot be made.
std::string makeTempFolder(const std::string& prefix, std::string& failure);

}  // namespace tavelo::test
