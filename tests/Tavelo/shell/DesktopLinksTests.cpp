// Links a desktop hands over, on the real desktop of scripts/desktop: the
// program's desktop files installed for this test alone, the program running,
// and xdg-open called for one "tavelo" link after another.

#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/Tavelo/shell/views/DesktopRig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerRequirement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The names of the links the program took, from its log.
std::set<std::string> linksTaken(const fs::path& log) {
    std::set<std::string> names;
    std::istringstream lines(fileText(log));
    const std::string marker = "Playing from incoming URL: ";
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find(marker); at != std::string::npos) names.insert(line.substr(at + marker.size()));
    return names;
}

TEST(DesktopLinks, EveryLinkXdgOpenHandsOverArrives) {
    RealDesktop desktop;
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    const fs::path root = fs::path(std::getenv("HOME")) / "desktop-links";
    const fs::path data = root / "data", config = root / "config", files = root / "files";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    ASSERT_EQ(runChild({TAVELO_DESKTOP_FILES, files.string(), TAVELO_PROGRAM}), 0);
    fs::copy_file(files / "app.tavelo.Tavelo.desktop", data / "applications/app.tavelo.Tavelo.desktop");
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/tavelo=app.tavelo.Tavelo.desktop\n";

    ChildOptions options;
    options.setEnv = desktop.environment();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", root.string()},
             {"XDG_DATA_HOME", data.string()},
             {"XDG_CONFIG_HOME", config.string()},
             {"XDG_CACHE_HOME", (root / "cache").string()},
             {"TAVELO_LOG", "stderr"},
             {"TAVELO_AUDIO_SINK", "wav:" + (root / "capture.wav").string()},
             {"QT_QUICK_BACKEND", "software"}})
        options.setEnv.emplace_back(name, value);
    const fs::path log = root / "program.log";
    options.stdoutPath = log.string();
    options.stderrToStdout = true;
    pid_t program = startChild({TAVELO_PROGRAM}, options);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(cameUp(log)) << fileText(log);

    // Each xdg-open runs to its end before the next; the desktop's launcher
    // exits as soon as it has handed the link over.
    constexpr int kLinks = 60;
    std::set<std::string> sent;
    ChildOptions opener = options;
    opener.stdoutPath = (root / "xdg-open.log").string();
    opener.appendStdout = true;
    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "Link" + std::to_string(i);
        sent.insert(name);
        EXPECT_EQ(runChild({"xdg-open", "tavelo://play?name=" + name + "&url=http://127.0.0.1:9/" + name + ".mp3"}, opener),
                  0)
            << name;
    }
    EXPECT_TRUE(waitFor([&] { return linksTaken(log).size() == sent.size(); }, 60s));
    const auto taken = linksTaken(log);
    std::vector<std::string> lost;
    for (const auto& name : sent)
        if (!taken.count(name)) lost.push_back(name);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kLinks << " lost, the first " << lost.front() << "\n"
                              << fileText(root / "xdg-open.log");
    endChild(program, 15s);
}

}  // namespace
}  // namespace tavelo::test
