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
#include <thread>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;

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
    listed.streams = {{.streamURL = "http://listed.example/aac", .streamRank = 0, .isPrimary = true, .playable = 1}};
    auto release = catalog::makeCatalogRelease(test::CatalogFixture::bytesOf({listed}), "2026-12-14");
    ASSERT_TRUE(release);
    server.route("/radio/catalog/release.json", LoopbackHttpServer::Reply::text(release->manifestJson));
    server.route("/radio/catalog/" + release->archiveName, LoopbackHttpServer::Reply::text(release->archive));

    Station favorite;
    favorite.id = *Uuid::parse(listed.stationuuid);
    favorite.name = "Old name";
    favorite.streamURL = "http://old.example/";
    favorite.fromCatalog = true;
    {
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
    options.setEnv = {{"TAVELO_LOG", "stderr"}, {"TAVELO_CATALOG_CA", server.caFile().string()}};
    pid_t pid = test::startChild({TAVELO_PROGRAM}, options);
    ASSERT_GT(pid, 0);
    std::optional<Station> refreshed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !test::childExited(pid)) {
        refreshed = storedFavorite();
        if (refreshed && refreshed->name == "Jazz Welle") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    test::endChild(pid);
    const std::string output = foundation::readFileLimited(log, 1u << 20).bytes;
    ASSERT_TRUE(refreshed) << output;
    EXPECT_EQ(refreshed->name, "Jazz Welle") << output;
    EXPECT_EQ(refreshed->effectiveStreamURL(), "http://listed.example/aac");
    EXPECT_TRUE(fs::exists(foundation::appdirs::applicationSupportDirectory() / "catalog.db"));
    EXPECT_NE(output.find("Catalog installed"), std::string::npos) << output;
    EXPECT_EQ(server.requestsFor("/radio/catalog/" + release->archiveName).size(), 1u);
}

}  // namespace
}  // namespace tavelo
