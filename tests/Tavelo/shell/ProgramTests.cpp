
/*
 * Checks that the program ends normally with status 0 on SIGINT and on SIGTERM, once it has logged
 * its session line. A helper forks the program with stderr on a pipe, then polls that pipe and the
 * child in one loop, so neither a silent nor a hanging program can block the test. The signal goes
 * out only after the session line has been read, and the child is reaped before the result
 * returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct ProgramRun {
    // Stays -1 if no pipe could be made, which does not read as a normal exit.
    int status = -1;
    std::string output;
};

// Starts the program with its log on a pipe, sends signal once the session
// line is out, and collects what it printed.
ProgramRun runUntilBannerThenSignal(int signal) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::setenv("TAVELO_LOG", "stderr", 1);
        ::execl(TAVELO_PROGRAM, TAVELO_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    ProgramRun run;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        char buffer[512];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
        // The search covers all output so far, so a line split across two reads is still found.
        if (!signalled && run.output.find("App session started") != std::string::npos) {
            ::kill(pid, signal);
            signalled = true;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &run.status, 0);
            break;
        }
        // Pauses only when nothing was read, so waiting output is drained without delay.
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(pipeFds[0]);
    return run;
}

TEST(Program, WritesTheSessionLineAndExitsCleanlyOnSignals) {
    for (int signal : {SIGINT, SIGTERM}) {
        const ProgramRun run = runUntilBannerThenSignal(signal);
        ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << signal << " output: " << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_NE(run.output.find("App session started version="), std::string::npos);
        EXPECT_NE(run.output.find(" commit="), std::string::npos);
        EXPECT_NE(run.output.find(" pid="), std::string::npos);
    }
}

}  // namespace
