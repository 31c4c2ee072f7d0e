/*
 * Checks how base and application folders follow from environment variables, and how folders are
 * created with a given mode. ScopedEnv changes a variable for one scope and then puts the old
 * state back, so cases do not leak into each other. The environment belongs to the whole process,
 * so no other thread may use it meanwhile. Tests that touch the disk read permission bits back
 * with modeOf and work in folders the surrounding environment points to.
 */
#include "Platform/foundation/XdgPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavelo::foundation;
namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // old_ stays empty for a variable that was not set, so the destructor unsets it again
        // instead of leaving an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

mode_t modeOf(const fs::path& p) {
    // If stat fails, the zeroed struct gives mode 0, which matches none of the expected modes.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(XdgPaths, BaseDirectoriesFallBackWhenUnsetEmptyOrRelative) {
    ScopedEnv home("HOME", "/home/listener");
    struct Case {
        const char* variable;
        fs::path (*read)();
        const char* fallback;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", xdg::configHome, "/home/listener/.config"},
        {"XDG_DATA_HOME", xdg::dataHome, "/home/listener/.local/share"},
        {"XDG_CACHE_HOME", xdg::cacheHome, "/home/listener/.cache"},
        {"XDG_STATE_HOME", xdg::stateHome, "/home/listener/.local/state"},
    };
    for (const auto& c : cases) {
        for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                        std::optional<std::string>("relative/dir")}) {
            ScopedEnv env(c.variable, value);
            EXPECT_EQ(c.read(), fs::path(c.fallback)) << c.variable << "=" << value.value_or("(unset)");
        }
        ScopedEnv env(c.variable, "/elsewhere");
        EXPECT_EQ(c.read(), fs::path("/elsewhere"));
    }
}

TEST(XdgPaths, ApplicationFoldersLiveUnderTavelo) {
    ScopedEnv config("XDG_CONFIG_HOME", "/c");
    ScopedEnv data("XDG_DATA_HOME", "/d");
    ScopedEnv cache("XDG_CACHE_HOME", "/k");
    EXPECT_EQ(appdirs::settingsFile(), fs::path("/c/tavelo/settings.json"));
    EXPECT_EQ(appdirs::applicationSupportDirectory(), fs::path("/d/tavelo"));
    EXPECT_EQ(appdirs::cachesDirectory(), fs::path("/k/tavelo"));
    EXPECT_EQ(appdirs::sharedContainerDirectory(), fs::path("/d/tavelo/shared"));
    EXPECT_EQ(appdirs::defaultCloudStoreDirectory(), fs::path("/d/tavelo/cloud"));
}

TEST(XdgPaths, RuntimeFolderFallbackIsPrivate) {
    const fs::path tmp = fs::path(std::getenv("TMPDIR"));
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const auto dir = xdg::runtimeDirectory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->parent_path(), tmp);
    EXPECT_EQ(modeOf(*dir), 0700u);

    // A folder of that name that others may enter is refused.
    ::chmod(dir->c_str(), 0755);
    EXPECT_FALSE(xdg::runtimeDirectory());
    // Removed so that a later run does not find the folder with mode 0755 and get refused at its
    // first call.
    fs::remove(*dir);

    ScopedEnv set("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(xdg::runtimeDirectory(), fs::path("/run/user/4242"));
}

TEST(XdgPaths, EnsureDirectoryCreatesWithModeAndEnforcesOnRequest) {
    const fs::path base = xdg::dataHome() / "ensure";
    const fs::path leaf = base / "a/b";
    ASSERT_TRUE(ensureDirectory(leaf, 0700));
    EXPECT_EQ(modeOf(leaf), 0700u);
    ::chmod(leaf.c_str(), 0755);
    // Without the third argument an existing folder counts as success and keeps its mode, here
    // 0755; with true it is set back to 0700.
    EXPECT_TRUE(ensureDirectory(leaf, 0700));
    EXPECT_EQ(modeOf(leaf), 0755u);
    EXPECT_TRUE(ensureDirectory(leaf, 0700, true));
    EXPECT_EQ(modeOf(leaf), 0700u);

    const fs::path file = base / "file";
    ::close(::creat(file.c_str(), 0600));
    EXPECT_FALSE(ensureDirectory(file, 0700));
}
