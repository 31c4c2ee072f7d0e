// The running program downloads the station catalog from its endpoint and
// refreshes a catalog favorite from it.

#include "Tavelo/catalog/tools/CatalogWriter.h"
#include "Tavelo/model/Station.h"

#include "tests/support/CatalogFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttpServer.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;

// Opens the settings file anew at each call, so it sees what the other process has written
// meanwhile. A missing key, a list that does not decode and any number of favorites other than one
// all give nullopt, which the polling loop takes as "not yet".
std::optional<Station> storedFavorite() {
    foundation::SettingsStore settings(foundation::appdirs::settingsFile());
    auto data = settings.data("favorites_v1");
    if (!data) return std::nullopt;
    auto list = Station::decodeList(std::string(data->begin(), data->end()));
    if (!list || list->size() != 1) return std::nullopt;
    return list->front();
}

TEST(CatalogProgram, DownloadsTheCatalogAtStartAndRefreshesCatalogFavorites) {
    LoopbackHttpServer server;
    auto listed = test::CatalogFixture::station(7, "Jazz Welle", "DE", {"jazz"});
    // The one primary stream has an address unlike the favorite's stored one, so the address
    // checked at the end can only have come from the catalog.
    listed.streams = {{.streamURL = "http://listed.example/aac", .streamRank = 0, .isPrimary = true, .playable = 1}};
    auto release = catalog::makeCatalogRelease(test::CatalogFixture::bytesOf({listed}), "2026-12-14");
    ASSERT_TRUE(release);
    // The manifest has a fixed name and the archive goes by the name the release gives it, so both
    // routes must come from the same release.
    server.route("/radio/catalog/release.json", LoopbackHttpServer::Reply::text(release->manifestJson));
    server.route("/radio/catalog/" + release->archiveName, LoopbackHttpServer::Reply::text(release->archive));

    Station favorite;
    // The favorite shares its id with the listed station while name and address differ. The id
    // ties it to the catalog row, and the flag below marks it as one that came from the catalog.
    favorite.id = *Uuid::parse(listed.stationuuid);
    favorite.name = "Old name";
    favorite.streamURL = "http://old.example/";
    favorite.fromCatalog = true;
    {
        // The store is flushed and gone before the program starts, so the program reads the
        // finished file and no second writer is left in this process.
        foundation::SettingsStore settings(foundation::appdirs::settingsFile());
        settings.set("catalogDownloadEndpoint", foundation::Value(server.httpsURL("/radio/catalog/")));
        const std::string list = Station::encodeList({favorite});
        settings.set("favorites_v1", foundation::Value(foundation::Data(list.begin(), list.end())));
        ASSERT_TRUE(settings.flush());
    }

    const fs::path log = fs::temp_directory_path() / "catalog-program.log";
    test::ChildOptions options;
    options.stdoutPath = log.string();
    options.stderrToStdout = true;
    // The endpoint is served over https with the test server's own certificate authority, which
    // the program has to be told about. The other variables are inherited, so program and test
    // find the same settings file.
    options.setEnv = {{"TAVELO_LOG", "stderr"}, {"TAVELO_CATALOG_CA", server.caFile().string()}};
    pid_t pid = test::startChild({TAVELO_PROGRAM}, options);
    ASSERT_GT(pid, 0);
    std::optional<Station> refreshed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends early if the program exits, rather than waiting out the 30 s. The last value read is
    // kept, so a favorite that was never refreshed is reported with its old name.
    while (std::chrono::steady_clock::now() < deadline && !test::childExited(pid)) {
        refreshed = storedFavorite();
        if (refreshed && refreshed->name == "Jazz Welle") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The program is ended before its log is read, so the output used in the failure messages is
    // complete.
    test::endChild(pid);
    const std::string output = foundation::readFileLimited(log, 1u << 20).bytes;
    ASSERT_TRUE(refreshed) << output;
    EXPECT_EQ(refreshed->name, "Jazz Welle") << output;
    EXPECT_EQ(refreshed->effectiveStreamURL(), "http://listed.example/aac");
    EXPECT_TRUE(fs::exists(foundation::appdirs::applicationSupportDirectory() / "catalog.db"));
    EXPECT_NE(output.find("Catalog installed"), std::string::npos) << output;
    // One download must be enough: a second request for the archive would mean that the program
    // fetched the same release again.
    EXPECT_EQ(server.requestsFor("/radio/catalog/" + release->archiveName).size(), 1u);
}

// A home of its own for each run of the program, with these favorites and settings.
struct CatalogHome {
    // Removes what an interrupted earlier run may have left before making the directories, so each
    // test starts without an old catalog or old settings.
    explicit CatalogHome(const std::string& name) : root(fs::temp_directory_path() / name) {
        fs::remove_all(root);
        for (const char* d : {"config/tavelo", "data/tavelo", "cache", "state"}) fs::create_directories(root / d);
    }
    ~CatalogHome() { fs::remove_all(root); }
    fs::path settingsFile() const { return root / "config/tavelo/settings.json"; }
    fs::path catalog() const { return root / "data/tavelo/catalog.db"; }
    // Reads the file afresh, so it can be called while the program runs. A missing or undecodable
    // list comes back empty, which callers have to tell apart by checking the size.
    std::vector<Station> favorites() const {
        foundation::SettingsStore settings(settingsFile());
        auto data = settings.data("favorites_v1");
        if (!data) return {};
        return Station::decodeList(std::string(data->begin(), data->end())).value_or(std::vector<Station>{});
    }
    // Runs the program until `done` holds (or 30 s pass); its log.
    std::string run(LoopbackHttpServer& server, const std::function<bool(const std::string&)>& done) const {
        const fs::path log = root / "program.log";
        test::ChildOptions options;
        options.stdoutPath = log.string();
        options.stderrToStdout = true;
        // All the base directories point below root, so the program leaves the real home alone and
        // finds the same files as settingsFile() and catalog().
        options.setEnv = {{"TAVELO_LOG", "stderr"},
                          {"TAVELO_CATALOG_CA", server.caFile().string()},
                          {"HOME", root.string()},
                          {"XDG_CONFIG_HOME", (root / "config").string()},
                          {"XDG_DATA_HOME", (root / "data").string()},
                          {"XDG_CACHE_HOME", (root / "cache").string()},
                          {"XDG_STATE_HOME", (root / "state").string()}};
        pid_t pid = test::startChild({TAVELO_PROGRAM}, options);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and cannot be used in a function that returns a string.
        EXPECT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string output;
        while (std::chrono::steady_clock::now() < deadline && !test::childExited(pid)) {
            output = foundation::readFileLimited(log, 1u << 22).bytes;
            // The condition gets the log so far but may look elsewhere, as the second run below
            // does with the stored favorites.
            if (done(output)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        test::endChild(pid);
        // Read again after the end, since lines may have been written after the last poll.
        return foundation::readFileLimited(log, 1u << 22).bytes;
    }
    fs::path root;
};

// Runs the program twice in the same home: first against a download that is no catalog, then
// against a proper catalog with unwanted addresses in it. The second run builds on the state the
// first must have left unchanged.
TEST(CatalogProgram, ARefusedDownloadKeepsTheCatalogAndOnlyWebAddressesReachFavorites) {
    LoopbackHttpServer server;
    CatalogHome home("catalog-program-hostile");
    // Installed: a catalog listing both favorites with web addresses.
    auto script = test::CatalogFixture::station(1, "Script Radio");
    auto fileLogo = test::CatalogFixture::station(2, "Logo Radio");
    // Kept in memory so the installed file can be compared byte for byte after the refused
    // download.
    const std::string installed = test::CatalogFixture::bytesOf({script, fileLogo});
    ASSERT_TRUE(foundation::writeFileAtomically(home.catalog(), installed, 0644));
    std::vector<Station> favorites;
    // The favorites copy name, address and logo from the catalog rows, so any later difference
    // comes from a refresh.
    for (const auto* listed : {&script, &fileLogo}) {
        Station favorite;
        favorite.id = *Uuid::parse(listed->stationuuid);
        favorite.name = listed->name;
        favorite.streamURL = listed->streamURL;
        favorite.favicon = listed->logo;
        favorite.fromCatalog = true;
        favorites.push_back(favorite);
    }
    {
        foundation::SettingsStore settings(home.settingsFile());
        settings.set("catalogDownloadEndpoint", foundation::Value(server.httpsURL("/radio/catalog/")));
        // Marks the installed catalog as older than both releases served below, so that each of
        // them counts as an update.
        settings.set("catalogTimestamp", foundation::Value(std::string("2026-12-01")));
        const std::string list = Station::encodeList(favorites);
        settings.set("favorites_v1", foundation::Value(foundation::Data(list.begin(), list.end())));
        ASSERT_TRUE(settings.flush());
    }
    // Puts a release in place of the one served before: the manifest route is the same each time,
    // and the manifest leads to the new archive.
    const auto serve = [&](const catalog::CatalogRelease& release) {
        server.route("/radio/catalog/release.json", LoopbackHttpServer::Reply::text(release.manifestJson));
        server.route("/radio/catalog/" + release.archiveName, LoopbackHttpServer::Reply::text(release.archive));
    };

    // A download with a true digest whose content is no catalog is refused before it is installed.
    auto junk = catalog::makeCatalogRelease(std::string(64 * 1024, 'x'), "2026-12-10");
    ASSERT_TRUE(junk);
    serve(*junk);
    // Waits for any update failure and leaves the exact reason to the check below, so another
    // reason shows up at once with its log instead of after 30 s.
    std::string output = home.run(server, [](const std::string& log) {
        return log.find("Catalog update failed: ") != std::string::npos;
    });
    EXPECT_NE(output.find("Catalog update failed: the downloaded catalog is refused: not a catalog: "), std::string::npos)
        << output;
    EXPECT_EQ(foundation::readFileLimited(home.catalog(), 1u << 26).bytes, installed);
    // The refused download must not touch the favorites either: the whole list compares equal, not
    // just the names.
    EXPECT_EQ(home.favorites(), favorites);

    // A catalog whose rows hold a script stream and a local logo: neither reaches the favorites.
    auto hostileScript = script;
    hostileScript.streamURL = "javascript:alert(1)";
    hostileScript.name = "Script Radio Renamed";
    auto hostileLogo = fileLogo;
    hostileLogo.logo = "file:///etc/passwd";
    hostileLogo.name = "Logo Radio Renamed";
    auto hostile = catalog::makeCatalogRelease(test::CatalogFixture::bytesOf({hostileScript, hostileLogo}), "2026-12-11");
    ASSERT_TRUE(hostile);
    serve(*hostile);
    // The due check waits 20 s between attempts; the stored attempt is moved back.
    {
        foundation::SettingsStore settings(home.settingsFile());
        settings.set("catalogLastAttemptAt", foundation::Value(0.0));
        ASSERT_TRUE(settings.flush());
    }
    // Waits for the logo favorite because it is the one expected to change. Waiting for the script
    // favorite's new name would run into the time limit.
    output = home.run(server, [&](const std::string&) {
        const auto now = home.favorites();
        return now.size() == 2 && now[1].name == "Logo Radio Renamed";
    });
    EXPECT_NE(output.find("Catalog installed"), std::string::npos) << output;
    const auto refreshed = home.favorites();
    // The size is asserted first because the checks below index both entries.
    ASSERT_EQ(refreshed.size(), 2u) << output;
    // A row without a usable stream is passed over as a whole: the favorite keeps its old name as
    // well as its old address.
    EXPECT_EQ(refreshed[0].name, "Script Radio");
    EXPECT_EQ(refreshed[0].effectiveStreamURL(), script.streamURL);
    // A bad logo costs only the logo: the new name is taken, the stream stays and the favicon ends
    // up empty.
    EXPECT_EQ(refreshed[1].name, "Logo Radio Renamed") << output;
    EXPECT_EQ(refreshed[1].effectiveStreamURL(), fileLogo.streamURL);
    EXPECT_EQ(refreshed[1].favicon, std::nullopt);
    // Also goes through the stream lists stored with the favorites, since an address could get in
    // there while effectiveStreamURL() still looks right. A favorite without such a list is
    // skipped.
    for (const auto& station : refreshed)
        if (station.catalogStreams)
            for (const auto& stream : *station.catalogStreams)
                EXPECT_TRUE(stream.effectiveURL().starts_with("http://")) << stream.effectiveURL();
}

}  // namespace
}  // namespace tavelo
