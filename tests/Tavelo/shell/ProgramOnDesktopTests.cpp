// The built program on the real desktop of scripts/desktop, with its desktop
// files installed for the test alone: links xdg-open hands over, and a D-Bus
// call whose intent asks the user.

#include "Tavelo/integration/TaveloIntents.h"
#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/RealDesktop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerRequirement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramOnDesktop : public ::testing::Test {
protected:
    // Installs the desktop files in folders of this test's own and starts the program.
    void start(const std::string& name) {
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        root = fs::path(std::getenv("HOME")) / name;
        const fs::path data = root / "data", config = root / "config", files = root / "files";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        ASSERT_EQ(runChild({TAVELO_DESKTOP_FILES, files.string(), TAVELO_PROGRAM}), 0);
        fs::copy_file(files / "app.tavelo.Tavelo.desktop", data / "applications/app.tavelo.Tavelo.desktop");
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/tavelo=app.tavelo.Tavelo.desktop\n";
        options.setEnv = desktop.environment();
        for (const auto& [variable, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", root.string()},
                 {"XDG_DATA_HOME", data.string()},
                 {"XDG_CONFIG_HOME", config.string()},
                 {"XDG_CACHE_HOME", (root / "cache").string()},
                 {"TAVELO_LOG", "stderr"},
                 {"TAVELO_AUDIO_SINK", "wav:" + (root / "capture.wav").string()},
                 {"QT_QUICK_BACKEND", "software"}})
            options.setEnv.emplace_back(variable, value);
        options.stdoutPath = log().string();
        options.stderrToStdout = true;
        program = startChild({TAVELO_PROGRAM}, options);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(cameUp(log())) << fileText(log());
    }
    void TearDown() override { endChild(program, 15s); }
    fs::path log() const { return root / "program.log"; }
    // Another program on the desktop, in the program's folders, its output in `output`.
    ChildOptions besideTheProgram(const std::string& output) const {
        ChildOptions o = options;
        o.stdoutPath = (root / output).string();
        o.appendStdout = true;
        return o;
    }
    // The buffering question over the bus, asked by gdbus with its own timeout
    // (seconds); what gdbus prints goes to `output` beside the program.
    pid_t askForBuffering(int timeoutSeconds, const std::string& output) const {
        ChildOptions o = besideTheProgram(output);
        o.stderrToStdout = true;
        return startChild({"gdbus", "call", "--session", "--timeout", std::to_string(timeoutSeconds), "--dest",
                           "app.tavelo.Tavelo", "--object-path", "/app/tavelo/Tavelo", "--method",
                           "app.tavelo.Tavelo.Intents.SetBuffering", "''"},
                          o);
    }
    bool questionShown() {
        return !desktop.run({"xdotool", "search", "--onlyvisible", "--name", "^Which buffering mode"}).empty() ||
               !desktop.run({"xdotool", "search", "--onlyvisible", "--name", "^Tavelo$"}).empty();
    }

    RealDesktop desktop;
    fs::path root;
    ChildOptions options;
    pid_t program = -1;
};

// The names of the links the program took, from its log.
std::set<std::string> linksTaken(const fs::path& log) {
    std::set<std::string> names;
    std::istringstream lines(fileText(log));
    const std::string marker = "Playing from incoming URL: ";
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find(marker); at != std::string::npos) names.insert(line.substr(at + marker.size()));
    return names;
}

TEST_F(ProgramOnDesktop, EveryLinkXdgOpenHandsOverArrives) {
    start("desktop-links");
    // Each xdg-open runs to its end before the next; the desktop's launcher
    // exits as soon as it has handed the link over. Each link starts the
    // program a second time, so the test's length grows with their number.
    // A desktop entry that lets the launcher send the link itself lost 7 to 16
    // of 60 links on an idle machine and 57 of 60 on a loaded one, so thirty
    // show that loss too.
    constexpr int kLinks = 30;
    std::set<std::string> sent;
    const ChildOptions opener = besideTheProgram("xdg-open.log");
    for (int i = 0; i < kLinks; ++i) {
        const std::string name = "Link" + std::to_string(i);
        sent.insert(name);
        EXPECT_EQ(runChild({"xdg-open", "tavelo://play?name=" + name + "&url=http://127.0.0.1:9/" + name + ".mp3"}, opener),
                  0)
            << name;
    }
    // A second start hands each link over within a second or two.
    EXPECT_TRUE(waitFor([&] { return linksTaken(log()).size() == sent.size(); }, 30s));
    const auto taken = linksTaken(log());
    std::vector<std::string> lost;
    for (const auto& name : sent)
        if (!taken.count(name)) lost.push_back(name);
    std::string names;
    for (const auto& name : lost) names += " " + name;
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kLinks << " lost:" << names << "\n"
                              << fileText(root / "xdg-open.log");
}

// A question nobody answers closes as cancelled: the D-Bus call is told of the
// missing value and nothing is chosen. That it closes before a caller's 25 s
// is the program's own bound, proven in virtual time by the intents' tests;
// here gdbus waits far longer, so a busy machine delays the reply but never
// turns it into gdbus's own timeout.
TEST_F(ProgramOnDesktop, AQuestionNobodyAnswersClosesAndTellsTheCaller) {
    start("desktop-question");
    ASSERT_FALSE(questionShown());
    const auto started = std::chrono::steady_clock::now();
    pid_t call = askForBuffering(120, "gdbus.log");
    ASSERT_GT(call, 0);
    // Looked for while it is open: it closes by itself after its timeout.
    EXPECT_TRUE(waitFor([&] { return questionShown(); }, TaveloIntents::questionTimeout)) << "the question never showed";
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return childExited(call, &status); }, 150s)) << "gdbus never ended";
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string reply = fileText(root / "gdbus.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << reply;
    EXPECT_NE(reply.find("app.tavelo.Tavelo.Error.MissingValue"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Timeout was reached"), std::string::npos) << reply;
    // Not at once: the question waited for its answer.
    EXPECT_GE(took, TaveloIntents::questionTimeout);
    EXPECT_TRUE(waitFor([&] { return !questionShown(); })) << "the question stayed";
    EXPECT_NE(fileText(log()).find("Question closed unanswered: Which buffering mode?"), std::string::npos)
        << fileText(log());
    // Nothing was chosen.
    EXPECT_EQ(fileText(root / "config/tavelo/settings.json").find("bufferingMode"), std::string::npos);
    EXPECT_EQ(fileText(log()).find("Set buffering shortcut mode="), std::string::npos);
}

// A caller that gives up first (its own timeout, well inside the question's)
// and leaves the bus takes its question with it: the dialog closes then, and
// nothing is chosen. The log line tells this close from the question's own.
TEST_F(ProgramOnDesktop, AQuestionClosesWhenItsCallerGivesUpFirst) {
    start("desktop-question-caller-left");
    ASSERT_FALSE(questionShown());
    pid_t call = askForBuffering(5, "gdbus-left.log");
    ASSERT_GT(call, 0);
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return childExited(call, &status); })) << "gdbus never ended";
    EXPECT_NE(fileText(root / "gdbus-left.log").find("Timeout was reached"), std::string::npos)
        << fileText(root / "gdbus-left.log");
    EXPECT_TRUE(waitFor([&] {
        return fileText(log()).find("Question cancelled, its caller left: Which buffering mode?") != std::string::npos;
    })) << fileText(log());
    EXPECT_TRUE(waitFor([&] { return !questionShown(); })) << "the question stayed";
    EXPECT_EQ(fileText(log()).find("Question closed unanswered"), std::string::npos) << fileText(log());
    EXPECT_EQ(fileText(root / "config/tavelo/settings.json").find("bufferingMode"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::test
