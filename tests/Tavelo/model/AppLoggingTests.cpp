/*
 * These tests check the app's log lines and the texts built from its version: the rate limit on
 * repeated messages, the single session line, the user agent and the default headers. Log output
 * is captured in a memory sink and read back by category, and virtual time stands in for waiting.
 */
#include "Tavelo/model/AppLogging.h"

#include "BuildConfig.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/BuildInfo.h"
#include "Tavelo/model/HttpDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace tavelo;

TEST(AppLogging, RateLimitedLogHoldsBackRepeatsWithinTheInterval) {
    // The limiter follows this clock, so eleven seconds of calls pass without real waiting.
    rt::VirtualTime vt;
    log::MemorySink sink;
    // A message repeated every second with an interval of 5 s is written at 0, 5 and 10 s.
    for (int second = 0; second <= 10; ++second) {
        rateLimitedLog("Tavelo engine underrun station=A", 5);
        // The number in the text changes every three seconds: 0 for seconds 0 to 2, 1 for 3 to 5,
        // 2 for 6 to 8 and 3 for 9 and 10. Each text lasts less than the interval of 5 s, so each
        // is written exactly once.
        rateLimitedLog("Tavelo engine underrun station=B " + std::to_string(second / 3), 5);
        // An interval of 0 holds nothing back, so all eleven calls are written.
        rateLimitedLog("every call", 0);
        vt.advance(1s);
    }
    const auto lines = sink.messages("Shortcuts");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Tavelo engine underrun station=A"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "every call"), 11);
    // Texts that differ are limited apart.
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Tavelo engine underrun station=B " + std::to_string(i)), 1);
}

TEST(AppLogging, SessionLineIsWrittenOnceWithVersionBuildCommitAndPid) {
    log::MemorySink sink;
    logSessionStart();
    // The second call must add nothing. As the function takes no arguments, the memory of the
    // first call is kept outside this test.
    logSessionStart();
    const auto lines = sink.messages("Shortcuts");
    // Stops here on a wrong count, because lines[0] would be out of range if nothing was written.
    ASSERT_EQ(lines.size(), 1u);
    // The project's version and default build number; the commit is the one configured.
    EXPECT_EQ(lines[0], std::string("App session started version=0.1.0 build=1 commit=") + TAVELO_GIT_COMMIT +
                            " pid=" + std::to_string(::getpid()));
}

TEST(AppLogging, VersionTextsOfAnAbsentValueReadAsQuestionMark) {
    // A null pointer and an empty text are treated alike, so callers can pass a missing build
    // value straight through.
    EXPECT_EQ(Bundle::versionText(nullptr), "?");
    EXPECT_EQ(Bundle::versionText(""), "?");
    EXPECT_EQ(Bundle::versionText("2.1"), "2.1");
}

TEST(AppLogging, UserAgentAndStreamHeaders) {
    EXPECT_EQ(userAgent(), std::string("Tavelo/") + TAVELO_SHORT_VERSION);
    const net::HeaderList expected{{"User-Agent", userAgent()}, {"Cache-Control", "no-cache"}};
    EXPECT_EQ(defaultHeaders(), expected);
    // Only the request's field is read here, so no server has to listen at this address.
    EXPECT_EQ(sharedSessionRequest("http://127.0.0.1/x").userAgent, userAgent());
    EXPECT_EQ(BuildInfo::buildYear(), TAVELO_BUILD_YEAR);
    // The name given to makeLogger() does not affect the subsystem, which stays the app's id.
    EXPECT_EQ(makeLogger("HLSLoader").subsystem(), TAVELO_APP_ID);
}
