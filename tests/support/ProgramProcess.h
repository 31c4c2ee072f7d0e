#pragma once

// One run of a built program for end-to-end tests: no display, its log (stderr)
// in a file, extra environment on top of the test's own. Killed on destruction
// unless it already exited.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Files.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavelo::test {

class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& log,
                   const std::vector<std::pair<std::string, std::string>>& env) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            ::setenv("TAVELO_LOG", "stderr", 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::FILE* out = std::fopen(log.c_str(), "w");
            if (out) ::dup2(::fileno(out), STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~ProgramProcess() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // The exit status once it ended within `bound`; -1 otherwise.
    int waitForExit(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    void signal(int sig) const { ::kill(pid_, sig); }
    // Every thread's stack, for a program that did not end in time (empty
    // without gdb or once it ended).
    std::string threadStacks() const {
        if (pid_ <= 0 || status_ >= 0) return {};
        const std::string command = "timeout 60 gdb -p " + std::to_string(pid_) +
                                    " -batch -nx -ex 'thread apply all bt' 2>/dev/null";
        std::string stacks;
        if (std::FILE* out = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) stacks.append(buffer, n);
            ::pclose(out);
        }
        return stacks;
    }
    pid_t pid() const { return pid_; }
    // SIGTERM, then whether it exited with status 0 within `bound`.
    bool terminate(std::chrono::milliseconds bound) {
        signal(SIGTERM);
        const int status = waitForExit(bound);
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace tavelo::test
