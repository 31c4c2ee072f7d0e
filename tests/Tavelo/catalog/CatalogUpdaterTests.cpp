/*
 * Runs CatalogUpdater against a local HTTPS server, with timers driven by a virtual clock. A test
 * publishes a release, which routes a manifest and an archive on the server, then runs an update
 * and looks at what it left behind: the database file, the stored settings, the log lines, the
 * posted notifications and the requests the server saw. The fixture's counters and log grow
 * through a test, so later steps compare with earlier values. CatalogUpdaterStatus is shared by
 * the whole process and outlives each fixture.
 */
#include "Tavelo/catalog/CatalogUpdater.h"
#include "Tavelo/catalog/tools/CatalogWriter.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "tests/support/CatalogFixture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/crypto/Bytes.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/net/HttpClient.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/VirtualTime.h"
#include "Platform/store/Database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/inotify.h>
#include <unistd.h>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CatalogFixture;
using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

// The closing slash matters: file names are appended to this text directly to form the routes.
constexpr const char* kFolder = "/radio/catalog/";

// Members are built in the order they are declared and destroyed in reverse. `path` and `settings`
// need `dir` first, and `observer` comes after `center` so that it is released while the center
// still exists.
class CatalogUpdaterTest : public ::testing::Test {
protected:
    rt::VirtualTime vt;
    log::MemorySink logs;
    LoopbackHttpServer server;
    // googletest has already set the current test when it builds the fixture, so each test gets a
    // folder with its own name.
    fs::path dir = fs::temp_directory_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::path path = dir / "catalog.db";
    foundation::SettingsStore settings{dir / "settings.json"};
    rt::NotificationCenter center;
    net::HttpClient client;
    int cacheClears = 0;
    int posts = 0;
    // The callback captures this fixture and counts into `posts`. The subscription lasts as long
    // as the token is held.
    rt::ObserverToken observer = center.addObserver(CatalogUpdater::kCatalogDidUpdateNotification,
                                                    [this](const rt::Notification&) { ++posts; });
    std::shared_ptr<CatalogUpdater> updater;

    void SetUp() override {
        fs::create_directories(dir);
        updater = make(server.httpsURL(kFolder));
    }
    // The updater goes first because it was given pointers to the settings, center and client. The
    // settings are flushed while their folder still exists.
    void TearDown() override {
        updater.reset();
        settings.flush();
        fs::remove_all(dir);
    }
    // The updater borrows the settings, center and client through raw pointers, so what this
    // returns must not outlive the fixture. The clearing callback also captures the fixture.
    std::shared_ptr<CatalogUpdater> make(std::string endpoint) {
        CatalogUpdater::Options options;
        options.endpoint = std::move(endpoint);
        options.databasePath = path;
        options.settings = &settings;
        options.center = &center;
        options.client = &client;
        // The local server's certificate is not signed by a public authority, so its own CA file
        // has to be given for HTTPS to succeed.
        options.trustedCAFile = server.caFile().string();
        options.clearImageCache = [this] { ++cacheClears; };
        return CatalogUpdater::create(options);
    }

    // Publishes a catalog of `names`; the release's manifest text may be edited.
    catalog::CatalogRelease publish(std::vector<std::string> names, const std::string& timestamp = "2026-12-01") {
        std::vector<catalog::CatalogSourceStation> stations;
        // Station ids start at 1 and follow the order of the names. Publishing {"Alpha"} and then
        // {"Alpha", "Gamma"} keeps station 1 and adds station 2.
        for (std::size_t i = 0; i < names.size(); ++i)
            stations.push_back(CatalogFixture::station(static_cast<int>(i + 1), names[i]));
        auto release = catalog::makeCatalogRelease(CatalogFixture::bytesOf(stations), timestamp);
        EXPECT_TRUE(release);
        serve(*release);
        return *release;
    }
    // Replaces the manifest, but an older archive stays routed under its own name. Tests that want
    // a faulty reply call this first and then route one of the two paths again.
    void serve(const catalog::CatalogRelease& release) {
        server.route(std::string(kFolder) + "release.json", Reply::text(release.manifestJson, "application/json"));
        server.route(std::string(kFolder) + release.archiveName, Reply::text(release.archive, "application/octet-stream"));
    }
    // Starts one update and returns when it has ended, whether it installed anything or not. A
    // timeout ends this helper alone, since ASSERT returns from the function it stands in; the
    // calling test goes on.
    void runUpdate() {
        bool done = false;
        // The updater and the flag are passed as parameters because a coroutine keeps its
        // parameters in its own frame. Captures would live in the temporary lambda, which is gone
        // at the end of this statement while the coroutine may still be suspended.
        rt::Task task = [](std::shared_ptr<CatalogUpdater> u, bool* done) -> rt::Task {
            co_await u->update();
            *done = true;
        }(updater, &done);
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return done; }));
        // Work the update queued for later, such as notifications, gets to run before the test
        // looks at the counters.
        vt.runUntilIdle();
    }
    std::string installed() const { return foundation::readFileLimited(path, 1u << 28).bytes; }
    // Counts every request except those for the manifest, so a followed redirect to another path
    // would count too.
    std::size_t archiveRequests() const {
        std::size_t count = 0;
        for (const auto& r : server.requests())
            if (r.path != std::string(kFolder) + "release.json") ++count;
        return count;
    }
    // Compares the whole line with everything logged since the test began, so a line from an
    // earlier update also matches.
    bool logged(const std::string& line) const {
        const auto lines = logs.messages("CatalogUpdater");
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The total for the whole test so far. To judge one update, take the value before it and
    // compare.
    std::size_t failures() const {
        const auto lines = logs.messages("CatalogUpdater");
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("Catalog update failed: ");
        }));
    }
};

// The files made in a folder while it is watched (inotify: none is missed, however briefly it lived).
class FolderWatch {
public:
    // Non-blocking mode is what lets created() stop when no more events are waiting; a blocking
    // read would hang there.
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    // Takes the waiting events out of the queue, so a second call returns just the names created
    // since the first.
    std::vector<std::string> created() {
        std::vector<std::string> names;
        // The kernel writes inotify_event records straight into this buffer, which therefore needs
        // their alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // A rename into the folder is watched but not collected: moving a temporary onto
                // catalog.db must not count as a new file. Events about the folder itself carry no
                // name and have len 0.
                if (event->len > 0 && (event->mask & IN_CREATE)) names.emplace_back(event->name);
                // Records vary in size, since the name follows the header and is padded with zeros
                // that len includes. With a 16-byte header and a len of 32, the next record starts
                // 48 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

// An install, finished or refused, writes under one temporary name of the
// catalog's own (".tmp-catalog.db-XXXXXX", never a temporary of a temporary) and
// leaves none behind.
TEST_F(CatalogUpdaterTest, AnInstallUsesOneTemporaryNameAndLeavesNoneBehind) {
    FolderWatch watch(dir);
    ASSERT_TRUE(watch.valid());
    publish({"Alpha", "Beta"});
    runUpdate();
    ASSERT_TRUE(logged("Catalog installed"));
    // A catalog that fails the check: refused, its temporary removed.
    std::string damaged = CatalogFixture::bytesOf({CatalogFixture::station(1, "Gamma")});
    // The first 16 bytes of a SQLite file are its fixed signature. The release is made from the
    // damaged bytes, so its digest matches and the refusal has to come from the check of the
    // content.
    damaged.replace(0, 16, std::string(16, 'x'));
    auto refused = catalog::makeCatalogRelease(damaged, "2026-12-02");
    ASSERT_TRUE(refused);
    serve(*refused);
    runUpdate();
    ASSERT_EQ(failures(), 1u);
    std::vector<std::string> temporaries;
    // The settings file lives in the same folder and may have temporaries of its own, so names
    // without "catalog" are left out.
    for (const auto& name : watch.created())
        if (name.starts_with(".tmp") && name.find("catalog") != std::string::npos) temporaries.push_back(name);
    // One for the install and one for the refused catalog.
    ASSERT_EQ(temporaries.size(), 2u) << ::testing::PrintToString(temporaries);
    // The whole name must match, so a doubled prefix such as ".tmp-.tmp-catalog.db-" fails here.
    for (const auto& name : temporaries)
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.tmp-catalog\.db-[A-Za-z0-9]{6})"))) << name;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

TEST_F(CatalogUpdaterTest, FirstInstallRecordsEverythingAndAnnouncesOnce) {
    const auto release = publish({"Alpha", "Beta"});
    // With no file and no recorded attempt, a check is due at once.
    EXPECT_TRUE(updater->isDue());
    runUpdate();
    EXPECT_TRUE(logged("Catalog installed"));
    // "local=" is followed by nothing because no timestamp has been stored yet.
    EXPECT_TRUE(logged("Downloading new catalog (local= remote=2026-12-01) entry=" + release.archiveName +
                       " sha=" + release.sha256));
    const auto decoded = compression::lzfseDecode(crypto::bytesOf(release.archive), 1u << 28);
    // What gets installed is the unpacked archive, unchanged.
    EXPECT_EQ(installed(), std::string(decoded.bytes.begin(), decoded.bytes.end()));
    EXPECT_EQ(settings.string(settingsKey::catalogTimestamp), "2026-12-01");
    EXPECT_EQ(settings.string(settingsKey::catalogSHA), release.sha256);
    EXPECT_EQ(settings.object(settingsKey::catalogSearchable), foundation::Value(true));
    EXPECT_GT(settings.doubleValue(settingsKey::catalogLastCheckedAt), 0);
    EXPECT_GT(settings.doubleValue(settingsKey::catalogLastAttemptAt), 0);
    EXPECT_EQ(cacheClears, 1);
    EXPECT_EQ(posts, 1);
    const auto archive = server.requestsFor(std::string(kFolder) + release.archiveName);
    ASSERT_EQ(archive.size(), 1u);
    // The digest travels in the query, so a release with other content has another address even if
    // the file name stays the same.
    EXPECT_EQ(archive[0].query, "v=" + release.sha256);
    EXPECT_TRUE(archive[0].header("User-Agent").value_or("").starts_with("Tavelo/"));
    EXPECT_FALSE(CatalogUpdaterStatus::shared().isUpdating());
    EXPECT_FALSE(updater->isDue());  // just attempted
}

TEST_F(CatalogUpdaterTest, UpToDateNewDigestAndMissingFile) {
    auto release = publish({"Alpha"});
    runUpdate();
    ASSERT_EQ(posts, 1);
    // Same manifest, file present: nothing downloaded or announced.
    const std::size_t before = archiveRequests();
    // update() goes through with the check although one was made a moment ago; the waiting times
    // belong to isDue(), which this call does not depend on.
    runUpdate();
    EXPECT_TRUE(logged("Catalog up-to-date (2026-12-01)"));
    EXPECT_EQ(archiveRequests(), before);
    EXPECT_EQ(posts, 1);
    // Same timestamp, another digest: downloaded again.
    release = publish({"Alpha", "Gamma"});
    // The timestamp is still 2026-12-01, so the digest alone has to reveal the change.
    runUpdate();
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(settings.string(settingsKey::catalogSHA), release.sha256);
    // The file removed (as corrupt, say): downloaded again although the keys match.
    fs::remove(path);
    runUpdate();
    EXPECT_EQ(posts, 3);
    EXPECT_TRUE(fs::exists(path));
}

// Installs one good catalog, then offers a newer release that is broken in a different way each
// time. Each failure must be logged once and leave the file, the stored digest and the folder as
// they were.
TEST_F(CatalogUpdaterTest, FailuresKeepTheInstalledCatalogByteForByte) {
    const auto good = publish({"Alpha"});
    runUpdate();
    const std::string before = installed();
    ASSERT_FALSE(before.empty());
    const std::string releasePath = std::string(kFolder) + "release.json";

    // It differs from the installed release in both date and content, so no case can end early as
    // up to date.
    auto other = catalog::makeCatalogRelease(CatalogFixture::bytesOf({CatalogFixture::station(9, "Other")}), "2026-12-02");
    ASSERT_TRUE(other);
    // Parses the manifest afresh on each call, so an edit made for one case does not carry over to
    // the next.
    auto manifestWith = [&](const std::function<void(nlohmann::json&)>& edit) {
        auto json = *foundation::parseJson(other->manifestJson);
        edit(json);
        return foundation::dumpJson(json);
    };
    // A well-formed archive of zero bytes: unpacking succeeds, but there is no catalog in it.
    const auto emptyStream = compression::lzfseEncode({});
    const auto packed = [](const std::string& bytes) {
        const auto encoded = compression::lzfseEncode(crypto::bytesOf(bytes));
        return std::string(encoded.bytes.begin(), encoded.bytes.end());
    };
    // A valid catalog whose schema then gains a generated column calling fts3_tokenizer().
    const std::string generated = [&] {
        const fs::path scratch = dir / "generated.db";
        CatalogFixture::write(scratch, {CatalogFixture::station(9, "Other")});
        {
            store::OpenOptions options;
            // SQLite's defensive mode blocks direct writes to sqlite_master even with
            // writable_schema on, so the altered schema could not be made without switching it
            // off.
            options.defensive = false;
            auto db = store::Database::open(scratch.string(), options);
            EXPECT_TRUE(db && db->exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                                       "'CREATE TABLE catalog_tags (tag TEXT NOT NULL, display_name TEXT, category TEXT, "
                                       "station_count INTEGER NOT NULL, sort_rank INTEGER NOT NULL, x GENERATED ALWAYS "
                                       "AS (fts3_tokenizer(''simple'')))' WHERE name = 'catalog_tags';"));
        }
        // The bytes are read after the inner block has closed the database, so the file holds the
        // finished change.
        std::string bytes = foundation::readFileLimited(scratch, 1u << 26).bytes;
        fs::remove(scratch);
        return bytes;
    }();
    // archiveRequested tells at which stage the update must stop: false means the manifest alone
    // was enough to refuse it.
    struct Case {
        std::string label;
        std::function<void()> arrange;
        bool archiveRequested;
    };
    const std::string archivePath = std::string(kFolder) + other->archiveName;
    // These bytes as the archive, with a manifest whose digest matches them.
    auto serveArchive = [&](const std::string& bytes) {
        // Giving all four entries the digest of these bytes gets a bad archive past the digest
        // check, so that unpacking or the catalog check has to refuse it. sizeBytes keeps the
        // value of the unedited release.
        server.route(releasePath, Reply::text(manifestWith([&](nlohmann::json& j) {
                         for (const char* k : {"curatedPacked", "curatedUnpacked", "fullPacked", "fullUnpacked"})
                             j[k]["sha256"] = catalog::sha256Hex(bytes);
                     })));
        server.route(archivePath, Reply::text(bytes));
    };
    // Status 304 and 206 count as failures just like 500: the first brings no body, and the second
    // announces a partial one even though the full bytes are sent here. "digest mismatch" serves
    // the installed release's archive under the new release's name.
    const std::vector<Case> cases{
        {"manifest 304", [&] { server.route(releasePath, Reply::status(304)); }, false},
        {"manifest 206", [&] { server.route(releasePath, Reply::status(206, other->manifestJson)); }, false},
        {"manifest 500", [&] { server.route(releasePath, Reply::status(500)); }, false},
        {"archive 304", [&] { serve(*other); server.route(archivePath, Reply::status(304)); }, true},
        {"archive 206", [&] { serve(*other); server.route(archivePath, Reply::status(206, other->archive)); }, true},
        {"archive 500", [&] { serve(*other); server.route(archivePath, Reply::status(500)); }, true},
        {"digest mismatch", [&] { serve(*other); server.route(archivePath, Reply::text(good.archive)); }, true},
        {"corrupt archive", [&] { serveArchive(other->archive.substr(0, other->archive.size() / 2)); }, true},
        {"empty archive", [&] { serveArchive(std::string(emptyStream.bytes.begin(), emptyStream.bytes.end())); }, true},
        {"not SQLite", [&] { serveArchive(packed(std::string(64 * 1024, 'x'))); }, true},
        {"SQLite without a catalog", [&] { serveArchive(packed(CatalogFixture::bytesOf({}).substr(0, 4096))); }, true},
        {"generated column", [&] { serveArchive(packed(generated)); }, true},
        {"three entries",
         [&] {
             // An earlier case may have left a bad archive routed, so the full release is served
             // again before its manifest is replaced.
             serve(*other);
             server.route(releasePath, Reply::text(manifestWith([](nlohmann::json& j) { j.erase("fullUnpacked"); })));
         },
         false},
        {"no sizeBytes",
         [&] {
             serve(*other);
             server.route(releasePath,
                          Reply::text(manifestWith([](nlohmann::json& j) { j["fullPacked"].erase("sizeBytes"); })));
         },
         false},
        {"plain http redirect",
         [&] {
             // The archive request itself is made over HTTPS and counts as one. The redirect leads
             // to an unencrypted address that holds the right bytes, so nothing but the refusal to
             // follow it can cause the failure.
             serve(*other);
             server.route("/plain", Reply::text(other->archive));
             server.route(archivePath, Reply::redirect(server.url("/plain")));
         },
         true},
        {"manifest over 1 MiB",
         [&] {
             // Spaces after the JSON keep it valid, so the size is the sole reason for refusing
             // it: 1 MiB of padding plus the manifest's own length.
             serve(*other);
             server.route(releasePath, Reply::text(other->manifestJson + std::string(1024 * 1024, ' ')));
         },
         false},
        {"not JSON", [&] { server.route(releasePath, Reply::text("<html>")); }, false},
    };
    for (const auto& c : cases) {
        // Both totals include the earlier cases, so they are noted before each run.
        const std::size_t requests = archiveRequests();
        const std::size_t failed = failures();
        c.arrange();
        runUpdate();
        EXPECT_EQ(installed(), before) << c.label;
        EXPECT_EQ(failures(), failed + 1) << c.label;
        EXPECT_EQ(archiveRequests() > requests, c.archiveRequested) << c.label;
        EXPECT_EQ(settings.string(settingsKey::catalogSHA), good.sha256) << c.label;
        // An installed catalog is still there to use, so a failure does not start the retry loop
        // that runs when the file is missing.
        EXPECT_FALSE(updater->isRetrying()) << c.label;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << c.label << " " << entry.path();
    }
    const auto lines = logs.messages("CatalogUpdater");
    // Three cases serve a matching digest and an archive that unpacks to some bytes: "not SQLite",
    // "SQLite without a catalog" and "generated column".
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.starts_with("Catalog update failed: the downloaded catalog is refused: not a catalog: ");
              }),
              3);
    EXPECT_TRUE(server.requestsFor("/plain").empty());
    EXPECT_TRUE(logged("SHA mismatch: expected " + other->sha256 + " got " + good.sha256));
    // The one notification is from the first install.
    EXPECT_EQ(posts, 1);
}

TEST_F(CatalogUpdaterTest, HostileArchiveNamesSendNothing) {
    auto release = publish({"Alpha"});
    // The names are empty, refer to a folder, contain a separator or hold a control character. The
    // last one needs its explicit length of 3, since a plain literal would end at the zero byte.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../catalog.db", "a/b", "a\\b", "a\nb",
                                                         std::string("a\0b", 3)}) {
        auto json = *foundation::parseJson(release.manifestJson);
        for (const char* k : {"curatedPacked", "curatedUnpacked", "fullPacked", "fullUnpacked"}) json[k]["name"] = name;
        server.route(std::string(kFolder) + "release.json", Reply::text(foundation::dumpJson(json)));
        runUpdate();
        // Nothing is installed in this test, so the total must still be zero after each name.
        EXPECT_EQ(archiveRequests(), 0u) << name;
        EXPECT_TRUE(logged("Catalog update failed: invalidArchiveURL")) << name;
    }
    // A name needing escapes is one encoded segment.
    EXPECT_EQ(catalog::catalogArchiveURL("https://h/radio/catalog/", {"a b?.lzfse", "AB", 1, true}),
              "https://h/radio/catalog/a%20b%3F.lzfse?v=AB");
}

TEST_F(CatalogUpdaterTest, UpperCaseDigestVerifiesAndIsStoredAsWritten) {
    const auto release = publish({"Alpha"});
    std::string upper = release.sha256;
    // toupper() is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto json = *foundation::parseJson(release.manifestJson);
    for (const char* k : {"curatedPacked", "curatedUnpacked", "fullPacked", "fullUnpacked"}) {
        json[k]["sha256"] = upper;
        json[k]["searchable"] = false;
    }
    server.route(std::string(kFolder) + "release.json", Reply::text(foundation::dumpJson(json)));
    runUpdate();
    EXPECT_EQ(settings.string(settingsKey::catalogSHA), upper);
    EXPECT_EQ(settings.object(settingsKey::catalogSearchable), foundation::Value(false));
    // The stored digest has the same upper-case spelling as the manifest, so the second run finds
    // nothing new and posts nothing.
    runUpdate();
    EXPECT_EQ(posts, 1);
}

TEST_F(CatalogUpdaterTest, DueCheckRules) {
    struct Case {
        std::string label;
        double attemptAgo;  // seconds before now; negative: in the future
        double checkedAgo;
        bool file;
        bool due;
    };
    // Without a file the last attempt decides: 10 s ago is too soon, 25 s ago is not. With a file,
    // an hour-old check is fresh and one of 90,000 s (25 hours) is not. An attempt later than the
    // last check means that attempt failed, so a check is due. Times in the future, as after a
    // clock was set back, never hold a check up.
    const std::vector<Case> cases{
        {"never", 1e9, 1e9, false, true},
        {"attempted 10 s ago, no file", 10, 10, false, false},
        {"attempted 25 s ago, no file", 25, 1e9, false, true},
        {"fresh check, file", 3600, 3600, true, false},
        {"last attempt failed", 3600, 7200, true, true},
        {"day-old check", 90'000, 90'000, true, true},
        {"attempt and check in the future", -1e6, -1e6, true, true},
        {"attempt in the future, no file", -1e6, 3600, false, true},
        {"check in the future", 3600, -1e6, true, true},
    };
    // The stored times are measured against the virtual clock, the one the updater is expected to
    // read.
    const double now = std::chrono::duration<double>(vt.clock().wallNow().time_since_epoch()).count();
    for (const auto& c : cases) {
        settings.set(settingsKey::catalogLastAttemptAt, foundation::Value(now - c.attemptAgo));
        settings.set(settingsKey::catalogLastCheckedAt, foundation::Value(now - c.checkedAgo));
        // One byte is enough, because isDue() is expected to go by the file's presence and not its
        // content.
        if (c.file) ASSERT_TRUE(foundation::writeFileAtomically(path, "x"));
        else fs::remove(path);
        EXPECT_EQ(updater->isDue(), c.due) << c.label;
    }
}

TEST_F(CatalogUpdaterTest, WithoutAFileOneRetryLoopRunsEveryFiveSecondsUntilInstalled) {
    const std::string releasePath = std::string(kFolder) + "release.json";
    server.route(releasePath, Reply::status(500));
    runUpdate();
    EXPECT_TRUE(updater->isRetrying());
    EXPECT_EQ(server.requestsFor(releasePath).size(), 1u);
    vt.runUntilIdle();
    EXPECT_EQ(CatalogUpdaterStatus::shared().unavailability(), CatalogUnavailability::downloadFailed);
    // For attempt 2 there has been one request so far. After 4 s there is still one, and the fifth
    // second brings the next.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        vt.advance(4s);
        EXPECT_EQ(server.requestsFor(releasePath).size(), static_cast<std::size_t>(attempt - 1));
        vt.advance(1s);
        // Requests travel over a real socket while timers follow the virtual clock, so the arrival
        // has to be waited for.
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return server.requestsFor(releasePath).size() == static_cast<std::size_t>(attempt); }));
        // The pause begins when an attempt has ended, so its failure must be logged before the
        // clock moves on.
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return failures() == static_cast<std::size_t>(attempt); }));
    }
    // A run started elsewhere meanwhile does not start a second loop.
    runUpdate();
    EXPECT_TRUE(updater->isRetrying());
    publish({"Alpha"});
    // A single pause is enough: the loop picks up the new release by itself, without another call
    // to update().
    vt.advance(5s);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return posts == 1; }));
    // One more pause gives the loop the chance to see the installed file and end.
    vt.advance(5s);
    EXPECT_FALSE(updater->isRetrying());
    EXPECT_EQ(CatalogUpdaterStatus::shared().unavailability(), CatalogUnavailability::none);
    // Sixty seconds would hold twelve rounds of a loop that was still running.
    const std::size_t requests = server.requests().size();
    vt.advance(60s);
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(CatalogUpdaterTest, ARunAskedForDuringARunIsDropped) {
    const std::string releasePath = std::string(kFolder) + "release.json";
    publish({"Alpha"});
    int finished = 0;
    // Like runUpdate(), this hands the updater and the counter to the coroutine as parameters.
    auto start = [&] {
        return [](std::shared_ptr<CatalogUpdater> u, int* finished) -> rt::Task {
            co_await u->update();
            ++*finished;
        }(updater, &finished);
    };
    rt::Task first = start();
    rt::Task second = start();
    // The dropped call must also complete; otherwise its caller would wait forever.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return finished == 2; }));
    vt.runUntilIdle();
    EXPECT_EQ(server.requestsFor(releasePath).size(), 1u);
    EXPECT_EQ(posts, 1);
}

TEST_F(CatalogUpdaterTest, WithoutAnEndpointItLogsOnceAndNeverChecks) {
    auto idle = make("");
    // The second call shows that the message about the missing endpoint is not repeated.
    idle->scheduleCheck();
    idle->scheduleCheck();
    vt.advance(60s);
    EXPECT_TRUE(server.requests().empty());
    // Nothing was tried: no source, not a failed download.
    EXPECT_EQ(CatalogUpdaterStatus::shared().unavailability(), CatalogUnavailability::noSource);
    // The status is shared by the whole process, so it is put back for the tests that follow.
    CatalogUpdaterStatus::shared().setUnavailable(CatalogUnavailability::none);
    const auto lines = logs.messages("CatalogUpdater");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("No catalog download endpoint is set; the station catalog is not checked")),
              1);
}

TEST_F(CatalogUpdaterTest, ScheduledCheckInstallsWhenDue) {
    publish({"Alpha"});
    updater->scheduleCheck();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return posts == 1; }));
    updater->scheduleCheck();  // within 20 s: not due
    vt.advance(1s);
    // The two requests are the manifest and the archive of the first check.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace tavelo
