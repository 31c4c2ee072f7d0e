#pragma once
// The real desktop of scripts/desktop (Xvfb, xfwm4, xfce4-panel's tray, the
// colour-scheme portal, a private session bus) for the tests that start it;
// free of Qt, so that tests which only drive programs on it need none.

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavelo::test {

// scripts/desktop running until destruction; its environment once ready.
class RealDesktop {
public:
    struct Options {
        std::string size = "1920x1080";
        std::string scale = "1";
        std::string tray = "top";
        std::string scheme = "light";
        std::string panel{};    // the tray's panel light or dark; as the scheme when empty
        bool lateTray = false;  // the panel with its tray comes with startTray()
    };
    explicit RealDesktop(const Options& options) : RealDesktop(options, 0) {}
    RealDesktop() : RealDesktop(Options{}, 0) {}
    ~RealDesktop() {
        // The script stops what it started itself, boundedly (~8 s at worst).
        test::endChild(pid_, std::chrono::seconds(15));
        std::filesystem::remove(output_);
    }
    bool started() const { return !env_.empty(); }
    // The part that could not start, as the script names it.
    const std::string& failure() const { return failure_; }
    const std::vector<std::pair<std::string, std::string>>& environment() const { return env_; }
    std::string get(const std::string& name) const {
        for (const auto& [key, value] : env_)
            if (key == name) return value;
        return {};
    }
    // Puts the desktop's environment into this process (before the QApplication).
    void enter() const {
        for (const auto& [key, value] : env_) ::setenv(key.c_str(), value.c_str(), 1);
    }
    // Runs a program on the desktop; its standard output, empty when it failed.
    std::string run(const std::vector<std::string>& argv) const {
        const std::string out = output_ + ".run";
        test::ChildOptions options;
        options.setEnv = env_;
        options.stdoutPath = out;
        const int status = test::runChild(argv, options);
        std::string text = fileText(out);
        std::filesystem::remove(out);
        return status == 0 ? text : std::string();
    }
    // Starts a program on the desktop without waiting for it (one that needs this
    // process's event loop to answer); end it with test::endChild.
    pid_t spawn(const std::vector<std::string>& argv) const {
        test::ChildOptions options;
        options.setEnv = env_;
        return test::startChild(argv, options);
    }
    // Starts the tray of a desktop made with lateTray, and waits until it is up;
    // false (with failure()) when it could not start.
    bool startTray() {
        // A signal that reaches the script just before it waits is seen only with
        // the next one: it is sent again until the script answers.
        auto resend = std::chrono::steady_clock::now();
        const auto deadline = resend + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < deadline && !test::childExited(pid_)) {
            if (output().find("# tray ready") != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= resend) {
                ::kill(pid_, SIGUSR1);
                resend += std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        readFailure("the late tray did not get ready");
        return false;
    }
    // The first registered StatusNotifierItem's bus name, empty while there is none.
    std::string firstItem() const {
        const std::string out = run({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                                     "--object-path", "/StatusNotifierWatcher", "--method",
                                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                     "RegisteredStatusNotifierItems"});
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"('([^'/]+))"))) return {};
        return m[1].str();
    }

private:
    RealDesktop(const Options& o, int) {
        output_ = (std::filesystem::temp_directory_path() / ("tavelo-desktop-" + std::to_string(::getpid()) + "-" +
                                                            std::to_string(++count())))
                      .string();
        test::ChildOptions options;
        options.stdoutPath = output_;
        options.stderrToStdout = true;  // its failures: "desktop: <part> could not start: …"
        // A test process that dies still ends the desktop: the script's trap stops what it started.
        options.deathSignal = SIGTERM;
        std::vector<std::string> argv{"bash",   TAVELO_DESKTOP_SCRIPT, "--size", o.size,  "--scale",
                                      o.scale,  "--tray",              o.tray,   "--scheme", o.scheme};
        if (!o.panel.empty()) argv.insert(argv.end(), {"--panel", o.panel});
        if (o.lateTray) argv.push_back("--late-tray");
        pid_ = test::startChild(argv, options);
        if (pid_ <= 0) {
            failure_ = "scripts/desktop could not be run";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = output();
            if (text.find("# ready") != std::string::npos) {
                std::istringstream lines(text);
                const std::regex line(R"(^export ([A-Z_]+)=(.*)$)");
                for (std::string l; std::getline(lines, l);) {
                    std::smatch m;
                    if (std::regex_match(l, m, line)) env_.emplace_back(m[1].str(), m[2].str());
                }
                return;
            }
            if (test::childExited(pid_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        readFailure("scripts/desktop did not get ready");
    }
    std::string output() const { return fileText(output_); }
    void readFailure(const std::string& otherwise) {
        std::istringstream lines(output());
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("desktop:", 0) == 0) failure_ += l + "\n";
        if (failure_.empty()) failure_ = otherwise;
    }
    static int& count() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    std::string output_, failure_;
    std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace tavelo::test
