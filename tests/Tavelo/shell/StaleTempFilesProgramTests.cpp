// A start of the program removes the temporary files a killed run left in its
// own folders, by its own names and older than the start; a file a live writer
// holds, a newer one, other names, other folders and symbolic links stay.

#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file of `bytes` bytes, last changed `age` ago (negative: in the future).
void plant(const fs::path& file, std::size_t bytes, std::chrono::seconds age = 3600s) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// A pid no process has: one of a child that has been reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(StaleTempFilesProgram, AStartRemovesOnlyTheStaleTemporaryFilesOfAKilledRun) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    fs::remove_all(fs::path(std::getenv("HOME")) / "stale-temps");  // an earlier run's
    ProgramHome home("stale-temps", {});
    const fs::path config = home.root / "config/tavelo", data = home.root / "data/tavelo",
                   cache = home.root / "cache/tavelo";
    const std::vector<fs::path> stale = {
        config / ".tmp-settings.json-a1B2c3",
        config / ".tmp-settings.json-Zz9Yy8",
        config / ".tmp-settings.json-q0W9e8",
        config / ".tmp-settings.json-R7t6Y5",
        data / ".tmp-.tmp-catalog.db-download-Ab12Cd",  // the download's doubled form
        data / ".tmp-catalog.db-download",               // written, killed before it was checked
        data / ".tmp-catalog.db-download-Xy34Zw",        // the single-prefix form
        data / ("song-catalog.db.tmp-" + std::to_string(deadPid()) + "-12345"),
        data / "cloud/.tmp-favorites_v1-K1l2M3",
        data / "shared/.tmp-homeWidgetSnapshot.json-N4o5P6",
        cache / "StationImages/.tmp-0123abcd.img-Q7r8S9",
    };
    for (const auto& file : stale) plant(file, 1 << 20);

    const fs::path outside = home.root / "elsewhere";
    const std::vector<fs::path> kept = {
        config / ".tmp-settings.json-Live01",                                  // held by a live writer
        config / ".tmp-settings.json-Newer1",                                  // not older than the start
        config / ".tmp-notes",                                                 // not our name
        config / "settings.json.tmp-backup",
        data / ("song-catalog.db.tmp-" + std::to_string(::getpid()) + "-1"),  // a build still running
        home.root / ".tmp-settings.json-Away01",                               // not our folder
        outside / ".tmp-settings.json-Linked",                                 // reached only through links
        outside / "target",
    };
    for (const auto& file : kept) plant(file, 100);
    fs::last_write_time(config / ".tmp-settings.json-Newer1", fs::file_time_type::clock::now() + 3600s);
    fs::create_directory_symlink(outside, cache / "NowPlaying");
    fs::create_symlink(outside / "target", config / ".tmp-linked.json-Lnk001");
    const int live = ::open((config / ".tmp-settings.json-Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    ProgramProcess program(TAVELO_PROGRAM, {}, home.log(), home.envOn(bus.address()));
    const auto log = [&] { return fileText(home.log()); };
    ASSERT_TRUE(waitUntil([&] { return log().find("App session started") != std::string::npos; }, 30s, 50ms)) << log();
    EXPECT_NE(log().find("Removed temporary files an earlier run left behind: 11 (11534336 bytes)"), std::string::npos)
        << log();
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_symlink(config / ".tmp-linked.json-Lnk001"));
    EXPECT_TRUE(program.terminate(test::kExitBound)) << log();
    ::close(live);

    // Its writer gone, the held file goes at the next start; the newer one stays.
    const fs::path secondLog = home.root / "second.log";
    ProgramProcess again(TAVELO_PROGRAM, {}, secondLog, home.envOn(bus.address()));
    const auto second = [&] { return fileText(secondLog); };
    ASSERT_TRUE(waitUntil([&] { return second().find("App session started") != std::string::npos; }, 30s, 50ms))
        << second();
    EXPECT_NE(second().find("Removed temporary files an earlier run left behind: 1 (100 bytes)"), std::string::npos)
        << second();
    EXPECT_FALSE(fs::exists(config / ".tmp-settings.json-Live01"));
    EXPECT_TRUE(fs::exists(config / ".tmp-settings.json-Newer1"));
    EXPECT_TRUE(again.terminate(test::kExitBound)) << second();
}

}  // namespace
}  // namespace tavelo::test
