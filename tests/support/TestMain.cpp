// Every test process gets its own HOME and XDG folders, so no test touches the
// user's settings, caches or data, and parallel test processes stay apart.
#include "LeakSuppressions.h"
#include "Sanitizers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        char templ[] = "/tmp/tavelo-test-XXXXXX";
        const char* dir = ::mkdtemp(templ);
        if (!dir) std::abort();
        root_ = dir;
        namespace fs = std::filesystem;
        auto set = [&](const char* name, const fs::path& path) {
            fs::create_directories(path);
            ::setenv(name, path.c_str(), 1);
        };
        set("HOME", root_ / "home");
        set("XDG_CONFIG_HOME", root_ / "home/.config");
        set("XDG_DATA_HOME", root_ / "home/.local/share");
        set("XDG_CACHE_HOME", root_ / "home/.cache");
        set("XDG_STATE_HOME", root_ / "home/.local/state");
        set("TMPDIR", root_ / "tmp");
        // GStreamer keeps its plugin registry in the cache folder, and a new one
        // scans every plugin (3 s of CPU, many times that on a busy machine: a
        // system-player test once waited 40 s for its first sound). The tests of a
        // build share one; GStreamer replaces the file whole, so parallel tests may.
        ::setenv("GST_REGISTRY", TAVELO_TEST_GST_REGISTRY, 0);
        fs::permissions(root_ / "home", fs::perms::owner_all, fs::perm_options::replace);
#if defined(TAVELO_TEST_ASAN)
        // The programs a test starts leak-check with the same exceptions.
        const fs::path suppressions = root_ / "lsan.supp";
        std::ofstream(suppressions) << tavelo::test::kLeakSuppressions;
        const char* given = std::getenv("LSAN_OPTIONS");
        const std::string options = (given && *given ? std::string(given) + ":" : std::string()) + "suppressions=" +
                                    suppressions.string();
        ::setenv("LSAN_OPTIONS", options.c_str(), 1);
#endif
        // Removed at exit, not in TearDown: stores made by the tests flush at exit
        // and their writers may still be replacing files here. atexit handlers run
        // in reverse order, and this one is registered before any test made a store.
        if (!std::getenv("TAVELO_KEEP_TEST_HOME")) {
            removedAtExit() = root_;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(removedAtExit(), ec);
            });
        }
    }

private:
    static std::filesystem::path& removedAtExit() {
        static auto* path = new std::filesystem::path;
        return *path;
    }
    std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateHome);
    return RUN_ALL_TESTS();
}
