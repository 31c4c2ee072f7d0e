#pragma once
// The built program as a child process with its log in a file, for the tests
// that drive the whole program.

#include "tests/support/Wait.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavelo::test {

// One run of the program with its log in a file.
class ProgramProcess {
public:
    ProgramProcess(const std::vector<std::string>& args, const std::filesystem::path& log,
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
            std::vector<char*> argv{const_cast<char*>(TAVELO_PROGRAM)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TAVELO_PROGRAM, argv.data());
            ::_exit(127);
        }
    }
    ~ProgramProcess() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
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

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    return test::waitUntil(condition, bound, std::chrono::milliseconds(50));
}

}  // namespace tavelo::test
