// The built program on a private session bus, called with huge strings: each
// log line quotes a bounded part of what a caller sent.

#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"

#include "Platform/log/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HostileCaller, HugeBusStringsAreLoggedCut) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const ProgramHome home("hostile-caller", {});
    const fs::path log = home.log();
    TaveloProcess program({}, log, home.env);
    ASSERT_TRUE(cameUp(log))
        << fileText(log).substr(0, 4096);

    // gdbus takes one argument of up to 128 KiB.
    const std::string huge(100 * 1024, 'x');
    const auto r = bus.run({"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                            "/app/tavelo/Tavelo", "--method", "org.freedesktop.Application.ActivateAction",
                            "'" + huge + "'", "[]", "{}"},
                           25s);
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 400);
    ASSERT_TRUE(waitFor([&] { return fileText(log).find("Unknown desktop action: xxx") != std::string::npos; }, 10s));
    EXPECT_TRUE(program.terminate(15s));

    const std::string text = fileText(log);
    EXPECT_NE(text.find(" bytes cut)"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    std::size_t longest = 0;
    while (std::getline(lines, line)) longest = std::max(longest, line.size());
    // The line's own prefix ("[app] [category] level: ") and the cut note come on top.
    EXPECT_LT(longest, log::kMaxLoggedMessageBytes + 200);
    fs::remove_all(home.root);
}

}  // namespace
}  // namespace tavelo::test
