// The catalog builder command and the catalog reader: fingerprints as ffmpeg
// makes them, bad manifests refused with the old catalog untouched, broken
// catalog files reported as errors.

#include "Platform/recognition/SongCatalog.h"
#include "Platform/store/Database.h"
#include "tests/Platform/recognition/RecognitionRig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace recognition;

// A file that cannot be opened gives an empty string, not an error. Tests that compare two
// readings therefore first check that the catalog is there.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any earlier content. The stream closes on return, so a child process started next sees
// the whole text.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The tests below tell the exit statuses apart: 0 for success, 1 for a manifest that is refused, 2
// for a wrong command line.
int runTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TAVELO_SONGCATALOG_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv);
}

// What a session on `service` says while it hears `audio` for up to `seconds`
// (it stops at a match), and its first match.
struct Heard {
    std::vector<SessionEvent> events;
    std::optional<RecognitionMatch> match;
};
// feedUntilMatch waits for the worker after each piece, so no search is pending when the delegate
// is read, and the events and the match belong together. Both are returned by value and outlive
// the session.
Heard listen(const std::shared_ptr<RecognitionService>& service, const DecodedAudio& audio, double seconds) {
    auto delegate = std::make_shared<RecordingDelegate>();
    RecognitionSession session(service, delegate);
    feedUntilMatch(*service, session, *delegate, audio, seconds);
    return {delegate->events(), delegate->firstMatch()};
}

// The audio files are made once and shared, and so is the path of the default catalog. A test that
// reads that catalog builds it first and does not rely on what another test left there.
class SongCatalogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::path(std::getenv("TMPDIR")) / "catalog");
        fs::create_directories(*dir_);
        SynthOptions options;
        options.seconds = 20;
        ASSERT_TRUE(writeWav((*dir_ / "a.wav").string(), synthesizeSong(1, options)));
        ASSERT_TRUE(writeWav((*dir_ / "b.wav").string(), synthesizeSong(2, options)));
        // Below the builder's minimum of 10 s, so this file serves as the one that is too short;
        // the two above are long enough.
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

    // The manifest is written into the same folder as the audio files, so its entries can use bare
    // file names. A different name keeps a bad manifest from overwriting a good one.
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
    // ffmpeg's chromaprint output serves as an independent reference. The raw format is the bare
    // sequence of 32-bit items, without a header or text encoding.
    ASSERT_EQ(runChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", (dir() / "a.wav").string(), "-f",
                        "chromaprint", "-fp_format", "raw", raw.string()}),
              0);
    const std::string bytes = readFile(raw);
    // Four bytes make one item. The bytes are copied as they stand, so this compares items in the
    // byte order of the machine that runs both programs.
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
    // The fixture made this song 20 s long; the tolerance leaves room for rounding to whole
    // samples.
    EXPECT_NEAR(song.duration, 20.0, 0.01);
    EXPECT_EQ(runTool({"list", "--catalog", catalog().string()}), 0);
}

TEST_F(SongCatalogTest, EachBadManifestExitsOneAndLeavesTheCatalogByteIdentical) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A") + "," + manifestEntry("b.wav", "Song B", "B") + "]"), 0);
    const std::string before = readFile(catalog());
    // readFile gives an empty string for a missing file, so without this check "unchanged" could
    // mean that there was no catalog before or after.
    ASSERT_FALSE(before.empty());
    // Placed ahead of the missing file in the first case, to show that one bad entry refuses the
    // whole manifest and that good entries before it are not stored.
    const std::string good = manifestEntry("a.wav", "Song A", "Artist A");
    // Each case has one thing wrong, so an exit status of 1 can be put down to the rule that the
    // case names.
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
    // A wrong command line ends with 2, which a script can tell from a bad manifest. The cases
    // cover no command, a missing manifest, an unknown command, a surplus argument, an option
    // without its value and an unknown option.
    for (const auto& usage : std::vector<std::vector<std::string>>{
             {}, {"build"}, {"frobnicate"}, {"list", "extra"}, {"build", "--catalog"}, {"build", "--bogus", "x.json"}}) {
        EXPECT_EQ(runTool(usage), 2) << (usage.empty() ? "" : usage[0]);
    }
    // Nothing but the catalog itself is left beside it.
    for (const auto& entry : fs::directory_iterator(dir())) {
        // Other tests keep files in this folder too, so only names with the builder's temporary
        // marker count as leftovers.
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// A PCM WAV header for `dataBytes` of audio, the file then extended with zeros
// (a sparse file: silence without the disk space).
void writeSilentWav(const fs::path& path, int sampleRate, int channels, int bitsPerSample, std::uint64_t dataBytes) {
    std::string header;
    // Appends the low bytes of a value, lowest first, as WAV wants its numbers: put(16, 4) gives
    // 10 00 00 00 in hexadecimal.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header += char((value >> (8 * i)) & 0xff);
    };
    // The sizes in a WAV header have 32 bits, and the outer one is 36 larger than the data. The
    // limit is lowered by 36 so that this sum cannot wrap round; above it both sizes are written
    // as the largest value.
    const std::uint32_t declared = dataBytes > 0xffffffffu - 36 ? 0xffffffffu : std::uint32_t(dataBytes);
    header += "RIFF";
    // The 36 bytes are what follows this field ahead of the audio: 4 for "WAVE", 24 for the format
    // chunk and 8 for the head of the data chunk.
    put(declared == 0xffffffffu ? declared : declared + 36, 4);
    header += "WAVEfmt ";
    // The format chunk has 16 bytes, and the 1 after it marks plain PCM. The order and width of
    // the fields that follow are fixed by the format.
    put(16, 4);
    put(1, 2);
    put(std::uint32_t(channels), 2);
    put(std::uint32_t(sampleRate), 4);
    // Bytes per second, then bytes per frame. For 48000 Hz, 8 channels and 16 bits these are
    // 768000 and 16.
    put(std::uint32_t(sampleRate * channels * bitsPerSample / 8), 4);
    put(std::uint32_t(channels * bitsPerSample / 8), 2);
    put(std::uint32_t(bitsPerSample), 2);
    header += "data";
    put(declared, 4);
    writeFile(path, header);
    // Growing the file leaves a hole that reads as zeros, so the header is all that has to be
    // written.
    fs::resize_file(path, header.size() + dataBytes);
}

struct ToolRun {
    int status = -1;       // the exit status; -1 when it did not exit normally
    std::string output;    // stdout and stderr
    long peakKilobytes = 0;
};

// The builder on one manifest, ended after `limit` seconds, with its peak memory.
ToolRun runBuild(const std::vector<std::string>& args, int limit = 60) {
    // One log for all runs: each run replaces it, and its text is read into the result before the
    // next one starts.
    const fs::path log = fs::path(std::getenv("TMPDIR")) / "songcatalog-run.log";
    // A builder that hangs is killed outright, and the status is then neither 0 nor 1, so the
    // tests cannot take it for a success or a refusal.
    std::vector<std::string> argv = {"timeout", "-s", "KILL", std::to_string(limit), TAVELO_SONGCATALOG_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    // AddressSanitizer keeps freed memory for a while; a small quarantine keeps
    // the peak about the program's own use.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options that are already set are kept and the new one is added after a colon: "a=1" becomes
    // "a=1:quarantine_size_mb=16". An unset or empty variable gets no leading colon.
    options.setEnv = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=16"}};
    options.stdoutPath = log.string();
    options.stderrToStdout = true;
    const pid_t pid = startChild(argv, options);
    ToolRun run;
    int status = 0;
    struct rusage usage {};
    // The status stays -1 when the child could not be started, could not be waited for or was
    // ended by a signal.
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    // timeout waits for the builder, so the largest child's peak is the builder's.
    struct rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    // Linux gives this in kilobytes. It is the largest peak of all children waited for so far in
    // this process, so an earlier and bigger child can raise it, but the builder's own peak is
    // never understated.
    run.peakKilobytes = children.ru_maxrss;
    run.output = readFile(log);
    return run;
}

TEST_F(SongCatalogTest, OnlyRegularFilesAreReadAndNothingBlocks) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A") + "]"), 0);
    const std::string before = readFile(catalog());
    const fs::path odd = dir() / "odd";
    // Clears what an earlier run left, because creating the links and the pipe fails when their
    // names already exist.
    fs::remove_all(odd);
    fs::create_directories(odd / "folder.wav");
    // An endless source: a builder that read it as audio would never reach the end.
    fs::create_symlink("/dev/zero", odd / "zero.wav");
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
    // The builder therefore has to find out what kind of file it is before an ordinary open.
    ASSERT_EQ(::mkfifo((odd / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink(odd / "pipe.wav", odd / "pipe-link.wav");
    fs::create_symlink(dir() / "a.wav", odd / "a-link.wav");
    for (const char* name : {"zero.wav", "pipe.wav", "pipe-link.wav", "folder.wav"}) {
        writeFile(odd / "manifest.json", "[" + manifestEntry(name, "T", "A") + "]");
        // The limit of 20 s turns a blocked builder into a failed check instead of a test run that
        // hangs.
        const auto run = runBuild({"build", "--catalog", catalog().string(), (odd / "manifest.json").string()}, 20);
        EXPECT_EQ(run.status, 1) << name << ": " << run.output;
        // Entries are numbered from 1 in messages and named as the manifest names them. The text
        // is checked as well as the status, because other refusals also end with 1.
        EXPECT_NE(run.output.find(std::string("entry 1 (") + name + "): not a regular file"), std::string::npos)
            << run.output;
        EXPECT_EQ(readFile(catalog()), before) << name;
    }
    // A link to a song is read as the song.
    writeFile(odd / "manifest.json", "[" + manifestEntry("a-link.wav", "Linked", "A") + "]");
    EXPECT_EQ(runBuild({"build", "--catalog", (odd / "linked.db").string(), (odd / "manifest.json").string()}).status, 0);
}

TEST_F(SongCatalogTest, AFileEntryIsALocalPathNeverAURL) {
    LoopbackHttpServer server;
    // The address serves a real song, so a builder that passed it on to ffmpeg would succeed. The
    // refusal can then not be explained by a failed download.
    server.route("/song.wav", LoopbackHttpServer::Reply::text(readFile(dir() / "a.wav"), "audio/wav"));
    const fs::path home = dir() / "urls";
    fs::create_directories(home);
    // Besides the web address, these are two forms that ffmpeg takes as protocols. Both point at
    // a.wav, a file name that on its own is a fine entry elsewhere.
    for (const std::string& file : {server.url("/song.wav"), std::string("file:a.wav"), std::string("concat:a.wav|a.wav")}) {
        writeFile(home / "manifest.json", "[" + manifestEntry(file, "T", "A") + "]");
        // The manifest named without a folder, from inside its folder.
        std::vector<std::string> argv{"env", "-C", home.string(), TAVELO_SONGCATALOG_TOOL, "build", "--catalog",
                                      (home / "out.db").string(), "manifest.json"};
        const fs::path log = home / "run.log";
        ChildOptions options;
        options.stdoutPath = log.string();
        options.stderrToStdout = true;
        EXPECT_EQ(runChild(argv, options), 1) << file;
        EXPECT_NE(readFile(log).find("file must be a local path, not a URL"), std::string::npos) << readFile(log);
        EXPECT_FALSE(fs::exists(home / "out.db")) << file;
    }
    // The refusal has to come before any connection is made, not after a look at the answer.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SongCatalogTest, LongAudioIsRefusedWhileDecodingAndMemoryStaysSmall) {
    const fs::path big = dir() / "big";
    fs::create_directories(big);
    // Just over an hour at 8 kHz: refused once the decoded audio passes the hour.
    writeSilentWav(big / "hour.wav", 8000, 1, 8, 8000ull * 3605);
    // 20 minutes of eight channels at 48 kHz, 920 MB of PCM: a song, read piece by piece.
    writeSilentWav(big / "wide.wav", 48000, 8, 16, 48000ull * 8 * 2 * 1200);
    writeFile(big / "hour.json", "[" + manifestEntry("hour.wav", "T", "A") + "]");
    auto run = runBuild({"build", "--catalog", (big / "hour.db").string(), (big / "hour.json").string()}, 120);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("entry 1 (hour.wav): longer than an hour"), std::string::npos) << run.output;
    // A refusal part of the way through decoding must not leave a catalog behind, not even an
    // empty one.
    EXPECT_FALSE(fs::exists(big / "hour.db"));

    writeFile(big / "wide.json", "[" + manifestEntry("wide.wav", "Wide", "A") + "]");
    // The audio comes to 48000 * 8 * 2 * 1200 = 921600000 bytes, or 900000 kilobytes. The limit
    // checked below is 614400 kilobytes, so a builder that held all of it in memory would fail.
    run = runBuild({"build", "--catalog", (big / "wide.db").string(), (big / "wide.json").string()}, 240);
    EXPECT_EQ(run.status, 0) << run.output;
    // Holding the audio would take 920 MB; pieces take a few (sanitizer builds add their own share).
    EXPECT_LT(run.peakKilobytes, 600 * 1024) << run.output;
    std::string error;
    const auto opened = SongCatalog::open((big / "wide.db").string(), &error);
    ASSERT_TRUE(opened) << error;
    ASSERT_EQ(opened->songs().size(), 1u);
    // The full 20 minutes must be counted, which shows that reading in pieces drops nothing at the
    // end.
    EXPECT_NEAR(opened->songs()[0].duration, 1200.0, 0.01);
    // Removes the large files at once, since nothing else uses them.
    fs::remove_all(big);
}

// Broken catalogs: every search reports an error no-match, nothing crashes.
TEST_F(SongCatalogTest, BrokenCatalogsGiveAnErrorNoMatch) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A") + "]"), 0);
    const std::string good = readFile(catalog());
    const auto audio = decodeAudioFile((dir() / "a.wav").string());
    ASSERT_TRUE(audio);

    // Each case starts from a good catalog and spoils one thing, or replaces the file, or leaves
    // it out. The truncated blob keeps 4 * 100 + 2 = 402 bytes, which is 100 whole items and half
    // of another.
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
            // Every case gets a fresh copy, so the damage of one case does not carry over to the
            // next.
            writeFile(path, c.garbage.empty() ? good : c.garbage);
            if (!c.sql.empty()) {
                // The database handle lives only in this block, so it is closed and the change is
                // in the file before the service opens it.
                auto db = store::Database::open(path.string());
                ASSERT_TRUE(db) << c.name;
                db->exec("PRAGMA writable_schema=OFF");
                ASSERT_TRUE(db->exec(c.sql)) << c.name << ": " << db->errorMessage();
            }
        }
        // 7 s of audio are enough for the first search, which is due at 6 s.
        const auto events = listen(std::make_shared<RecognitionService>(path.string()), *audio, 7).events;
        // Silence from the session would not do: a broken catalog has to be reported to the
        // delegate, so at least one event must exist before it is looked at.
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_FALSE(events[0].match) << c.name;
        ASSERT_TRUE(events[0].error) << c.name;
        EXPECT_NE(events[0].error->find(c.errorPart), std::string::npos) << c.name << ": " << *events[0].error;
    }
}

// A broken index entry is an error where a search reads it; the rest of the
// catalog still opens and names its songs.
TEST_F(SongCatalogTest, ABrokenIndexEntryIsAnErrorWhereItIsRead) {
    ASSERT_EQ(build("[" + manifestEntry("a.wav", "Song A", "Artist A") + "]"), 0);
    const fs::path path = dir() / "stray-entries.db";
    // The bad rows go into a copy, so the shared catalog stays whole.
    writeFile(path, readFile(catalog()));
    // Keys past any item's 20 bits: no query reads them but a lookup of exactly them.
    const std::uint32_t firstKey = 1u << (32 - fingerprintKeyShift);
    const struct {
        const char* name;
        const char* songAndPosition;
        const char* errorPart;
    } cases[] = {
        {"no such song", "99, 0", "outside"},
        {"past the fingerprint", "1, 100000", "outside"},
        {"before it", "1, -1", "outside"},
        {"text position", "1, 'x'", "no number"},
        {"fractional position", "1, 1.5", "no number"},
        {"text song", "'x', 0", "no number"},
    };
    {
        auto db = store::Database::open(path.string());
        ASSERT_TRUE(db);
        // Keys count up from firstKey, one for each case, so every bad row has a key of its own.
        // The lookups further down count in the same order and so meet exactly the row of their
        // case.
        std::uint32_t key = firstKey;
        for (const auto& c : cases) {
            // The song and position are pasted in as SQL text, so one string can fill both columns
            // with numbers, text or a fraction. SQLite accepts such values here, which leaves it
            // to the reader to check their type.
            ASSERT_TRUE(db->exec("INSERT INTO fingerprint_index(key, song_id, position) VALUES(" + std::to_string(key++) +
                                 ", " + c.songAndPosition + ")"))
                << c.name << ": " << db->errorMessage();
        }
    }
    std::string error;
    auto opened = SongCatalog::open(path.string(), &error);
    // Opening must succeed although bad rows are present: they are found when they are looked up,
    // not by checking the whole index beforehand.
    ASSERT_TRUE(opened) << error;
    ASSERT_EQ(opened->songs().size(), 1u);
    std::vector<SongCatalog::Posting> postings;
    std::uint32_t key = firstKey;
    for (const auto& c : cases) {
        // Cleared each time so that a message from the case before cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(opened->lookup(key++, postings, &error)) << c.name;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }
    postings.clear();
    // The key is the upper part of an item, so shifting the song's first item gives a key that the
    // index must hold. This shows that good rows stay readable beside the bad ones.
    ASSERT_TRUE(opened->lookup(opened->songs()[0].fingerprint[0] >> fingerprintKeyShift, postings, &error)) << error;
    ASSERT_FALSE(postings.empty());
    for (const auto& p : postings) EXPECT_EQ(p.songID, opened->songs()[0].id);

    const auto audio = decodeAudioFile((dir() / "a.wav").string());
    ASSERT_TRUE(audio);
    // The same copy, bad rows included, is now searched with real audio. It must match without a
    // single error, because no item of the audio leads to one of the stray keys.
    const auto heard = listen(std::make_shared<RecognitionService>(path.string()), *audio, 10);
    ASSERT_TRUE(heard.match);
    EXPECT_EQ(heard.match->song.title, "Song A");
    for (const auto& event : heard.events) EXPECT_FALSE(event.error) << *event.error;
}

// A catalog replaced while a service runs is read again at the next search.
TEST_F(SongCatalogTest, AReplacedCatalogIsReopened) {
    const fs::path path = dir() / "replaced.db";
    // A manifest that cannot be read ends with 1, like one with bad content, and not with the 2 of
    // a wrong command line.
    ASSERT_EQ(runTool({"build", "--catalog", path.string(), (dir() / "m1.json").string()}), 1);  // no manifest yet
    writeFile(dir() / "m1.json", "[" + manifestEntry("b.wav", "Song B", "B") + "]");
    ASSERT_EQ(runTool({"build", "--catalog", path.string(), (dir() / "m1.json").string()}), 0);
    const auto audio = decodeAudioFile((dir() / "a.wav").string());
    ASSERT_TRUE(audio);
    auto service = std::make_shared<RecognitionService>(path.string());
    // The catalog holds only song B here, so song A must not match. This search also makes the
    // service read the old catalog; without it the test would show no more than a first opening.
    EXPECT_FALSE(listen(service, *audio, 8).match);
    writeFile(dir() / "m2.json", "[" + manifestEntry("a.wav", "Song A", "Artist A") + "]");
    ASSERT_EQ(runTool({"build", "--catalog", path.string(), (dir() / "m2.json").string()}), 0);
    // The session is new but the service is the same one, and only the new file contains song A. A
    // match therefore proves that the service did not go on using what it had read before.
    const auto heard = listen(service, *audio, 10);
    ASSERT_TRUE(heard.match);
    EXPECT_EQ(heard.match->song.title, "Song A");
}

}  // namespace
}  // namespace tavelo::test
