/*
 * Exercises a settings store that holds typed values over registered defaults and saves them to
 * one JSON file. Most tests open a store on a file of their own, change it, flush or destroy it,
 * then look at the raw text or open a second store to see what survived. The failure tests cover
 * unreadable files, which are moved aside under a new name, writes that cannot succeed, and a
 * process killed while writing. Log messages are caught by a sink that has to be installed before
 * the action that logs.
 */
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavelo;
using namespace tavelo::foundation;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder, named after the test. The folder exists but settings.json does
// not, so a store opened without writeText() starts from a missing file.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = xdg::configHome() / "tavelo" / info->name();
        fs::create_directories(folder_);
        file_ = folder_ / "settings.json";
    }

    // Returns an empty string when the file is missing, so callers that need content must check
    // for it.
    std::string fileText() const {
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole file; the temporary stream is closed when the statement ends, before a
    // store opens the file.
    void writeText(const std::string& text) const { std::ofstream(file_) << text; }
    // Finds the files that a store set aside, by name prefix, since the rest of the name varies.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().find("settings.json.corrupt-") == 0) found.push_back(entry.path());
        return found;
    }

    fs::path folder_;
    fs::path file_;
};

}  // namespace

TEST_F(SettingsStoreTest, TypedReadsAnswerOnlyForTheirOwnKind) {
    SettingsStore store(file_);
    store.set("bool", Value(true));
    store.set("one", Value(1));
    store.set("zero", Value(0));
    store.set("whole", Value(3.0));
    store.set("fraction", Value(2.5));
    store.set("text", Value("true"));
    store.set("bytes", Value(Data{1, 2}));

    struct Row {
        const char* key;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        bool hasString;
        bool hasData;
    };
    // The numeric zeros and false are also the answers for a missing key, as the last row shows,
    // so a wrong kind looks the same as no value. Strings and data report absence explicitly.
    const Row rows[] = {
        {"bool", true, 0, 0.0, false, false},        // a boolean is not a number
        {"one", false, 1, 1.0, false, false},        // 1 is not true
        {"zero", false, 0, 0.0, false, false},
        {"whole", false, 3, 3.0, false, false},      // a whole double reads as an integer
        {"fraction", false, 0, 2.5, false, false},   // a fraction does not
        {"text", false, 0, 0.0, true, false},        // "true" is text, not a boolean
        {"bytes", false, 0, 0.0, false, true},
        {"missing", false, 0, 0.0, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(store.boolValue(r.key), r.asBool) << r.key;
        EXPECT_EQ(store.integer(r.key), r.asInteger) << r.key;
        EXPECT_EQ(store.doubleValue(r.key), r.asDouble) << r.key;
        EXPECT_EQ(store.string(r.key).has_value(), r.hasString) << r.key;
        EXPECT_EQ(store.data(r.key).has_value(), r.hasData) << r.key;
    }
}

TEST_F(SettingsStoreTest, RegisteredDefaultsAnswerUntilAValueIsStoredAndAreNeverWritten) {
    SettingsStore store(file_);
    store.registerDefaults({{"autoReconnect", Value(true)}, {"wifiBuffer", Value(2.0)}, {"mode", Value("automatic")}});
    EXPECT_TRUE(store.boolValue("autoReconnect"));
    EXPECT_EQ(store.doubleValue("wifiBuffer"), 2.0);
    // storedObject() looks past the defaults, while object() falls back to them.
    EXPECT_FALSE(store.storedObject("mode"));
    EXPECT_EQ(store.object("mode"), Value("automatic"));

    store.set("autoReconnect", Value(false));
    EXPECT_FALSE(store.boolValue("autoReconnect"));
    // A stored value of the wrong kind is ignored; the default of the right kind applies.
    store.set("wifiBuffer", Value("lots"));
    EXPECT_EQ(store.doubleValue("wifiBuffer"), 2.0);
    store.remove("autoReconnect");
    EXPECT_TRUE(store.boolValue("autoReconnect"));

    ASSERT_TRUE(store.flush());
    const auto json = parseJson(fileText());
    ASSERT_TRUE(json);
    // The mistyped "lots" is still stored and written although typed reads skip it. The removed
    // key and the registered defaults must not appear in the file.
    EXPECT_EQ(*json, nlohmann::json::parse(R"({"wifiBuffer":"lots"})"));
}

TEST_F(SettingsStoreTest, ValuesKeepTheirKindsAcrossInstances) {
    const Dictionary values{
        {"b", Value(false)},
        {"i", Value(365)},
        {"d", Value(1.0)},
        {"s", Value("1")},
        {"data", Value(Data{0, 0xFF})},
        {"a", Value(Array{Value(1), Value(true)})},
        {"dict", Value(Dictionary{{"$type", Value("x")}})},
    };
    {
        SettingsStore store(file_);
        // There is no flush here, so the destructor has to do the writing.
        for (const auto& [key, value] : values) store.set(key, value);
    }  // destruction writes what is pending
    SettingsStore reopened(file_);
    EXPECT_EQ(reopened.storedValues(), values);
    // The double 1.0 must not turn into an integer on its way through the file.
    EXPECT_TRUE(reopened.storedObject("d")->isReal());
    EXPECT_TRUE(reopened.storedObject("i")->isInteger());
}

TEST_F(SettingsStoreTest, SignalsCarryTheKeyAndTheNewEffectiveValue) {
    SettingsStore store(file_);
    // Registered before the connections are made, so this first default is not heard.
    store.registerDefaults({{"volume", Value(1.0)}});
    std::vector<std::pair<std::string, std::optional<Value>>> perKey;
    std::vector<std::string> any;
    auto c1 = store.changed("volume").connect(
        [&](const std::string& key, const std::optional<Value>& value) { perKey.emplace_back(key, value); });
    // Hears every key, which is why "other" shows up in this list and not in the per-key one.
    auto c2 = store.anyChanged().connect([&](const std::string& key, const std::optional<Value>&) { any.push_back(key); });

    store.set("volume", Value(0.5));
    store.set("volume", Value(0.5));  // heard again: every write is announced
    store.set("other", Value(1));
    store.remove("volume");           // back to the default
    store.remove("volume");           // nothing stored: no change
    store.registerDefaults({{"volume", Value(0.8)}});
    store.registerDefaults({{"volume", Value(0.8)}});  // same default: no change

    // The value passed is the effective one after the change: removing the stored 0.5 announces
    // the default 1.0, and the new default announces 0.8. The second remove and the repeated
    // default add nothing.
    const std::vector<std::pair<std::string, std::optional<Value>>> expected{
        {"volume", Value(0.5)}, {"volume", Value(0.5)}, {"volume", Value(1.0)}, {"volume", Value(0.8)}};
    EXPECT_EQ(perKey, expected);
    EXPECT_EQ(any, (std::vector<std::string>{"volume", "volume", "other", "volume", "volume"}));
}

TEST_F(SettingsStoreTest, CorruptFileIsMovedAsideAndDefaultsApply) {
    writeText("{\"autoReconnect\": fal");
    // Installed before the store opens the file, so that messages from loading are caught.
    log::MemorySink logs;
    SettingsStore store(file_);
    store.registerDefaults({{"autoReconnect", Value(true)}});
    EXPECT_TRUE(store.boolValue("autoReconnect"));
    EXPECT_TRUE(logs.contains("unreadable", "settings"));

    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The damaged text must be kept unchanged, so that its content can still be recovered by hand.
    std::ifstream in(aside[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"autoReconnect\": fal");

    store.set("x", Value(1));
    ASSERT_TRUE(store.flush());
    EXPECT_TRUE(parseJson(fileText()));
    // Still one: the file written after the recovery is valid and gives no reason for another
    // copy.
    EXPECT_EQ(asideFiles().size(), 1u);
}

TEST_F(SettingsStoreTest, UnreadableEntriesAreSkippedAndTheOriginalIsKept) {
    // Valid JSON with two unusable entries: "!!" is not Base64, and null has no matching value
    // kind. The entry "good" must still load.
    const std::string original = R"({"good": 2, "bad": {"$type": "data", "base64": "!!"}, "nothing": null})";
    writeText(original);
    log::MemorySink logs;
    SettingsStore store(file_);
    EXPECT_EQ(store.integer("good"), 2);
    EXPECT_FALSE(store.object("bad"));
    EXPECT_TRUE(logs.contains("bad", "settings"));
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside[0]);
    // The complete original is kept, not just the bad entries, because the next write would
    // otherwise lose what was skipped.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
}

TEST_F(SettingsStoreTest, AFileThatIsNotAnObjectCountsAsCorrupt) {
    for (const char* text : {"[1,2]", "\"text\"", ""}) {
        // Clears the copies of the previous round, so that the count of one applies to this text
        // alone.
        for (const auto& f : asideFiles()) fs::remove(f);
        writeText(text);
        SettingsStore store(file_);
        EXPECT_TRUE(store.storedValues().empty()) << text;
        EXPECT_EQ(asideFiles().size(), 1u) << text;
    }
}

TEST_F(SettingsStoreTest, AFailedWriteIsReportedAndValuesStayInMemory) {
    // A regular file stands where a parent folder is needed, so the write fails regardless of the
    // user's permissions.
    const fs::path blocker = folder_ / "not-a-folder";
    std::ofstream(blocker) << "x";
    log::MemorySink logs;
    SettingsStore store(blocker / "settings.json");
    store.set("k", Value("v"));
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(store.string("k"), "v");
    EXPECT_TRUE(logs.contains("Cannot write settings file", "settings"));
}

// What the writer writes the reader takes back: contents it would refuse at the
// next start (and move aside, losing every setting) are not written at all.
TEST_F(SettingsStoreTest, AWriteTheReaderWouldRefuseKeepsTheLastFile) {
    Value deep{Array{}};
    // Each pass wraps the value in one more array, which takes the nesting past the reader's depth
    // limit.
    for (int i = 0; i < kDefaultJsonDepthLimit + 10; ++i) deep = Value(Array{deep});
    const struct {
        const char* what;
        Value value;
    } cases[] = {
        // 25 MiB of bytes are 33 MiB in Base64, over the 32 MiB the reader takes.
        {"too large", Value(Data(25u << 20, std::uint8_t{7}))},
        {"nested too deeply", deep},
    };
    for (const auto& c : cases) {
        // Starts each case without the file that the previous one left behind.
        fs::remove(file_);
        {
            SettingsStore store(file_);
            store.set("volume", Value(0.5));
            ASSERT_TRUE(store.flush()) << c.what;
        }
        // The last good content, which the refused write must leave byte for byte as it is.
        const std::string before = fileText();
        log::MemorySink logs;
        {
            SettingsStore store(file_);
            store.set("favorites_v1", c.value);
            EXPECT_FALSE(store.flush()) << c.what;
            EXPECT_TRUE(store.object("favorites_v1")) << c.what;  // still in memory
            EXPECT_TRUE(logs.contains("not written", "settings")) << c.what;
            EXPECT_EQ(fileText(), before) << c.what;
            // Once the value is gone again, the next write goes through.
            store.remove("favorites_v1");
            store.set("volume", Value(0.25));
            EXPECT_TRUE(store.flush()) << c.what;
        }
        // A fresh reader must accept the file and see 0.25; the absence of set-aside files
        // confirms that it was never judged corrupt.
        SettingsStore next(file_);
        EXPECT_EQ(next.doubleValue("volume"), 0.25) << c.what;
        EXPECT_TRUE(asideFiles().empty()) << c.what;
    }
}

// The writer is killed at random moments while it rewrites the file; the file
// must always parse and hold one whole generation of values.
TEST_F(SettingsStoreTest, FileSurvivesTheProcessDyingMidWrite) {
    // The fixed seed repeats the chosen tick counts and delays, though the exact moment of each
    // kill still depends on scheduling.
    std::mt19937 random(12345);
    // Carried across rounds, because each child continues from the counter the last one saved.
    std::int64_t lastSeen = -1;
    for (int round = 0; round < 20; ++round) {
        // The child sends one byte after each flush, which tells the parent that a write has been
        // completed.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The child leaves by SIGKILL or _exit, so neither its store's destructor nor the test
        // framework's cleanup runs in it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            SettingsStore store(file_);
            const std::int64_t start = store.integer("counter");
            // The upper bound is just a stop for a child that is not killed; it is far more than
            // the few writes the parent waits for. With counter at 0, the first payload has 1000 +
            // 7919 = 8,919 characters.
            for (std::int64_t i = start + 1; i < start + 100000; ++i) {
                // A payload whose size changes with each write makes torn writes visible.
                store.set("payload", Value(std::string(static_cast<size_t>(1000 + (i * 7919) % 60000), 'a' + i % 26)));
                // Set before the flush together with the payload, so that one generation holds
                // both.
                store.set("counter", Value(i));
                store.flush();
                const char tick = 1;
                if (::write(pipeFds[1], &tick, 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        // The parent has closed its writing end, so read() reports the end of the pipe if the
        // child dies early, instead of blocking. Waiting for at least one tick ensures that a file
        // exists before the kill.
        const int ticks = std::uniform_int_distribution<int>(1, 4)(random);
        char tick;
        for (int i = 0; i < ticks; ++i) ASSERT_EQ(::read(pipeFds[0], &tick, 1), 1);
        ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that it has stopped writing before the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);

        // Parsed directly before any store opens it, because a store would move a damaged file
        // aside and hide the evidence.
        const auto json = parseJson(fileText());
        ASSERT_TRUE(json && json->is_object()) << "round " << round;
        const auto counter = jsonInteger((*json)["counter"]);
        const auto payload = jsonString((*json)["payload"]);
        ASSERT_TRUE(counter && payload) << "round " << round;
        // Equality is allowed, as the last completed write may be the one already seen; going
        // backwards would mean that a saved generation was lost.
        EXPECT_GE(*counter, lastSeen);
        lastSeen = *counter;
        log::MemorySink logs;
        SettingsStore reopened(file_);
        EXPECT_EQ(reopened.integer("counter"), *counter);
        EXPECT_FALSE(logs.contains("unreadable"));
    }
    // No store may have judged the file corrupt in any round, including those opened by the
    // children.
    EXPECT_TRUE(asideFiles().empty());
}

TEST(SettingsStoreStandard, LivesInTheConfigFolder) {
    auto& store = SettingsStore::standard();
    EXPECT_EQ(store.path(), xdg::configHome() / "tavelo" / "settings.json");
    // Repeated calls must return the same object, or two instances could overwrite each other's
    // values in the one file.
    EXPECT_EQ(&store, &SettingsStore::standard());
    store.set("launchAtLogin", Value(true));
    ASSERT_TRUE(store.flush());
    EXPECT_TRUE(fs::exists(store.path()));
}
