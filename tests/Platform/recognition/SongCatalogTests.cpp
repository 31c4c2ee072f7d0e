// The catalog builder command and the catalog reader: fingerprints as ffmpeg
// makes them, bad manifests refused with the old catalog untouched, broken
// catalog files reported as errors.

#include "Platform/recognition/SongCatalog.h"
#include "Platform/store/Database.h"
#include "tests/Platform/recognition/RecognitionRig.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace recognition;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

int runTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TAVELO_SONGCATALOG_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv);
}

class SongCatalogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::path(std::getenv("TMPDIR")) / "catalog");
        fs::create_directories(*dir_);
        SynthOptions options;
        options.seconds = 20;
        ASSERT_TRUE(writeWav((*dir_ / "a.wav").string(), synthesizeSong(1, options)));
        ASSERT_TRUE(writeWav((*dir_ / "b.wav").string(), synthesizeSong(2, options)));
        options.seconds = 8;
        ASSERT_TRUE(writeWav((*dir_ / "short.wav").string(), synthesizeSong(3, options)));
        writeFile(*dir_ / "notaudio.mp3", "this is not audio at all");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    fs::path dir() const { return *dir_; }
    fs::path catalog() const { return dir() / "song-catalog.db"; }

    int build(const std::string& manifestText, const std::string& name = "manifest.json") {
        writeFile(dir() / name, manifestText);
        return runTool({"build", "--catalog", catalog().string(), (dir() / name).string()});
    }

    static fs::path* dir_;
};
fs::path* SongCatalogTest::dir_ = nullptr;

TEST_F(SongCatalogTest, AWavFingerprintEqualsFfmpegsRawChromaprint) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A",
                                        "\"webURL\":\"https://example.org/a\",\"isrc\":\"US-AB1-24-00001\"") +
                    "]"),
              0);
    const auto raw = dir() / "a.raw";
    ASSERT_EQ(runChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", (dir() / "a.wav").string(), "-f",
                        "chromaprint", "-fp_format", "raw", raw.string()}),
              0);
    const std::string bytes = readFile(raw);
    Fingerprint expected(bytes.size() / 4);
    std::memcpy(expected.data(), bytes.data(), expected.size() * 4);

    std::string error;
    auto opened = SongCatalog::open(catalog().string(), &error);
    ASSERT_TRUE(opened) << error;
    ASSERT_EQ(opened->songs().size(), 1u);
    const auto& song = opened->songs()[0];
    EXPECT_EQ(song.fingerprint, expected);
    EXPECT_EQ(song.title, "Song A");
    EXPECT_EQ(song.webURL, "https://example.org/a");
    EXPECT_EQ(song.isrc, "US-AB1-24-00001");
    EXPECT_NEAR(song.duration, 20.0, 0.01);
    EXPECT_EQ(runTool({"list", "--catalog", catalog().string()}), 0);
}

TEST_F(SongCatalogTest, EachBadManifestExitsOneAndLeavesTheCatalogByteIdentical) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A") + "," + manifestEntry("b.wav", "Song B", "B") + "]"), 0);
    const std::string before = readFile(catalog());
    ASSERT_FALSE(before.empty());
    const std::string good = manifestEntry("a.wav", "Song A", "Artist A");
    const struct {
        const char* name;
        std::string manifest;
    } cases[] = {
        {"unreadable file", "[" + good + "," + manifestEntry("missing.wav", "T", "A") + "]"},
        {"not audio", "[" + manifestEntry("notaudio.mp3", "T", "A") + "]"},
        {"shorter than 10 s", "[" + manifestEntry("short.wav", "T", "A") + "]"},
        {"blank title", "[" + manifestEntry("a.wav", "  ", "A") + "]"},
        {"blank artist", "[" + manifestEntry("a.wav", "T", "") + "]"},
        {"ftp artwork", "[" + manifestEntry("a.wav", "T", "A", "\"artworkURL\":\"ftp://example.org/a.png\"") + "]"},
        {"javascript link", "[" + manifestEntry("a.wav", "T", "A", "\"webURL\":\"javascript:alert(1)\"") + "]"},
        {"bad ISRC", "[" + manifestEntry("a.wav", "T", "A", "\"isrc\":\"12-XYZ\"") + "]"},
        {"title not text", "[{\"file\":\"a.wav\",\"title\":5,\"artist\":\"A\"}]"},
        {"no file", "[{\"title\":\"T\",\"artist\":\"A\"}]"},
        {"not an array", "{\"file\":\"a.wav\"}"},
        {"not JSON", "[{"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.manifest, "bad.json"), 1) << c.name;
        EXPECT_EQ(readFile(catalog()), before) << c.name;
    }
    for (const auto& usage : std::vector<std::vector<std::string>>{
             {}, {"build"}, {"frobnicate"}, {"list", "extra"}, {"build", "--catalog"}, {"build", "--bogus", "x.json"}}) {
        EXPECT_EQ(runTool(usage), 2) << (usage.empty() ? "" : usage[0]);
    }
    // Nothing but the catalog itself is left beside it.
    for (const auto& entry : fs::directory_iterator(dir())) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// Broken catalogs: every search reports an error no-match, nothing crashes.
TEST_F(SongCatalogTest, BrokenCatalogsGiveAnErrorNoMatch) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A") + "]"), 0);
    const std::string good = readFile(catalog());
    const auto audio = decodeAudioFile((dir() / "a.wav").string());
    ASSERT_TRUE(audio);

    const struct {
        const char* name;
        std::string sql;      // run on a copy of the good catalog
        std::string garbage;  // or: the file's whole content
        bool missing = false;
        const char* errorPart;
    } cases[] = {
        {"garbage", "", std::string(5000, 'x'), false, "song catalog"},
        {"truncated blob", "UPDATE songs SET fingerprint = substr(fingerprint, 1, 4 * 100 + 2)", "", false, "cut off"},
        {"position past it", "UPDATE fingerprint_index SET position = position + 100000", "", false, "outside"},
        {"wrong meta", "UPDATE meta SET value = 'something-else' WHERE key = 'format'", "", false, "format"},
        {"other algorithm", "UPDATE meta SET value = '4' WHERE key = 'algorithm'", "", false, "algorithm"},
        {"schema version", "PRAGMA user_version = 7", "", false, "version"},
        {"no index", "DROP TABLE fingerprint_index", "", false, "index"},
        {"none", "", "", true, "no song catalog"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir() / (std::string("broken-") + c.name + ".db");
        if (!c.missing) {
            writeFile(path, c.garbage.empty() ? good : c.garbage);
            if (!c.sql.empty()) {
                auto db = store::Database::open(path.string());
                ASSERT_TRUE(db) << c.name;
                db->exec("PRAGMA writable_schema=OFF");
                ASSERT_TRUE(db->exec(c.sql)) << c.name << ": " << db->errorMessage();
            }
        }
        auto service = std::make_shared<RecognitionService>(path.string());
        auto delegate = std::make_shared<RecordingDelegate>();
        RecognitionSession session(service, delegate);
        feedUntilMatch(*service, session, *delegate, *audio, 7);
        const auto events = delegate->events();
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_FALSE(events[0].match) << c.name;
        ASSERT_TRUE(events[0].error) << c.name;
        EXPECT_NE(events[0].error->find(c.errorPart), std::string::npos) << c.name << ": " << *events[0].error;
    }
}

// A catalog replaced while a service runs is read again at the next search.
TEST_F(SongCatalogTest, AReplacedCatalogIsReopened) {
    const fs::path path = dir() / "replaced.db";
    ASSERT_EQ(runTool({"build", "--catalog", path.string(), (dir() / "m1.json").string()}), 1);  // no manifest yet
    writeFile(dir() / "m1.json", "[" + manifestEntry("b.wav", "Song B", "B") + "]");
    ASSERT_EQ(runTool({"build", "--catalog", path.string(), (dir() / "m1.json").string()}), 0);
    const auto audio = decodeAudioFile((dir() / "a.wav").string());
    ASSERT_TRUE(audio);
    auto service = std::make_shared<RecognitionService>(path.string());
    {
        auto delegate = std::make_shared<RecordingDelegate>();
        RecognitionSession session(service, delegate);
        feedUntilMatch(*service, session, *delegate, *audio, 8);
        EXPECT_FALSE(delegate->firstMatch());
    }
    writeFile(dir() / "m2.json", "[" + manifestEntry("a.wav", "Song A", "Artist A") + "]");
    ASSERT_EQ(runTool({"build", "--catalog", path.string(), (dir() / "m2.json").string()}), 0);
    auto delegate = std::make_shared<RecordingDelegate>();
    RecognitionSession session(service, delegate);
    feedUntilMatch(*service, session, *delegate, *audio, 10);
    const auto match = delegate->firstMatch();
    ASSERT_TRUE(match);
    EXPECT_EQ(match->song.title, "Song A");
}

}  // namespace
}  // namespace tavelo::test
