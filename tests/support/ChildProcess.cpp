/*
 * Starts helper programs with vfork and exec, and ends or reaps them. startChild prepares the
 * arguments and environment first, because the child may not allocate on the memory it shares with
 * the parent; spawn then forks, and becomeChild sets up the descriptors and execs. endChild and
 * childExited set the caller's pid to -1 once the child is reaped, so either can be called again
 * without harm.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace tavelo::test {

namespace {

std::vector<std::string> childEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // An entry without '=' counts as a name as a whole, since substr then takes everything.
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& unset : options.unsetEnv) replaced = replaced || unset == name;
        for (const auto& [key, value] : options.setEnv) replaced = replaced || key == name;
        if (!replaced) env.push_back(entry);
    }
    // Added after the inherited entries of the same name were dropped, as getenv would otherwise
    // find the old value first. A name in both unsetEnv and setEnv ends up set.
    for (const auto& [key, value] : options.setEnv) env.push_back(key + "=" + value);
    return env;
}

// The pointers lead into the strings themselves, so texts must stay unchanged while they are in
// use. exec needs the null pointer at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// What the child needs, all made before it exists.
struct ChildPlan {
    const ChildOptions& options;
    std::vector<std::string> args, env;
    std::vector<char*> argp, envp;
    pid_t parent;
};

// The child's side until exec. It runs on the parent's memory (vfork), so it
// only makes system calls on the plan and writes nothing the parent keeps.
[[noreturn]] __attribute__((noinline)) void becomeChild(const ChildPlan& plan) {
    const ChildOptions& options = plan.options;
    // Makes the child's pid its group number too, which is what lets endChild signal the group as
    // -pid.
    if (options.ownGroup) ::setpgid(0, 0);
    if (options.dieWithParent) {
        ::prctl(PR_SET_PDEATHSIG, options.deathSignal);
        if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the line above
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    int out = devNull;
    if (options.stdoutFd >= 0) {
        out = options.stdoutFd;
    } else if (!options.stdoutPath.empty()) {
        const int flags = O_WRONLY | O_CREAT | (options.appendStdout ? O_APPEND : O_TRUNC);
        // When the file cannot be opened, output stays on /dev/null and the program still runs.
        const int file = ::open(options.stdoutPath.c_str(), flags, 0600);
        if (file >= 0) out = file;
    }
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    const int err = options.stderrToStdout ? out : devNull;
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::execvpe(plan.argp[0], plan.argp.data(), plan.envp.data());
    ::_exit(127);
}

// vfork, not fork: a fork of a large sanitized test process copies its page
// tables (about 30 ms each here) and turns its next writes into faults.
__attribute__((noinline)) pid_t spawn(const ChildPlan& plan) {
    const pid_t pid = ::vfork();
    // becomeChild must not return: a vfork child leaving this function would wreck the stack frame
    // that the parent resumes on.
    if (pid == 0) becomeChild(plan);
    return pid;
}

}  // namespace

// A program that cannot be executed still yields a pid here; it shows later as exit status 127.
pid_t startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return -1;
    ChildPlan plan{options, argv, childEnvironment(options), {}, {}, ::getpid()};
    // Taken only once the strings are in the plan, so that the pointers match their final place.
    plan.argp = pointers(plan.args);
    plan.envp = pointers(plan.env);
    return spawn(plan);
}

void endChild(pid_t& pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // A grace of zero skips the loop, so KILL follows TERM at once.
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL);  // stragglers of the group
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool childExited(pid_t& pid, int* status) {
    if (pid <= 0) return true;
    // waitpid gives 0 while the child runs; an error also counts as not exited.
    if (::waitpid(pid, status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
}

int runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    const pid_t pid = startChild(argv, options);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeTempFolder(const std::string& prefix, std::string& failure) {
    std::string pattern = prefix + "XXXXXX";
    // mkdtemp replaces the X characters inside the string, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) {
        failure = std::string("mkdtemp: ") + std::strerror(errno);
        return {};
    }
    return pattern;
}

}  // namespace tavelo::test
