// The widget files: their JSON, paths and logo names, and the service that
// writes them, in virtual time.

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/integration/WidgetStateService.h"
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks what the widget gets to read: logo names, file paths, the snapshot's JSON, and the
// service that writes it all into a container folder. The first tests call the format functions
// directly. The others run the service with callbacks onto plain fields, post notifications or
// call refreshNow(), move the virtual clock past the debounce, and then read the files back
// through the widget's own reader. Log lines and a reload counter show whether a refresh really
// wrote something.
TEST(HomeWidgetFiles, TheLogoTokenIsFnv1aInBase36) {
    EXPECT_EQ(homeWidgetLogoToken("abc"), "3ij4032qvzk23");
    EXPECT_NE(homeWidgetLogoToken("caf\xc3\xa9"), homeWidgetLogoToken("cafe\xcc\x81"));  // bytes, not normalised
    for (const char* url : {"", "a", "https://example.org/logo.png"}) {
        const auto token = homeWidgetLogoToken(url);
        EXPECT_GE(token.size(), 1u);
        // Thirteen base-36 digits hold any 64-bit value: 36 to the 12th is about 4.7e18, still
        // below 2 to the 64th at about 1.8e19.
        EXPECT_LE(token.size(), 13u);
    }
}

TEST(HomeWidgetFiles, LogoPathsOnlyForUuidsAndTokens) {
    const fs::path container = "/c";
    const std::string id = "0F6E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B";
    EXPECT_EQ(homeWidgetLogoFileURL(container, id, "3ij4032qvzk23"), fs::path("/c/logos/" + id + "-3ij4032qvzk23.png"));
    EXPECT_FALSE(homeWidgetLogoFileURL(std::nullopt, id, "abc"));
    // The id becomes part of a file name, so anything that is not a complete UUID gives no path at
    // all. The last one has the right length and only its final character is wrong.
    for (const char* badID : {"../../etc/passwd", "", "0F6E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5/"})
        EXPECT_FALSE(homeWidgetLogoFileURL(container, badID, "abc")) << badID;
    // A token is 1 to 13 lowercase letters or digits. Capitals, a slash, dots and a text of 14
    // characters are all refused.
    for (const char* badToken : {"", "ABC", "a/b", "12345678901234", ".."})
        EXPECT_FALSE(homeWidgetLogoFileURL(container, id, badToken)) << badToken;
}

TEST(HomeWidgetFiles, SnapshotJsonFollowsItsRules) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // Unknown keys are skipped, and null means the same as an absent optional. The stations, each
    // station's id and name, and a true boolean isPlaying are required: the number 1 does not
    // pass. An optional field of the wrong type, such as logoToken 7, spoils the whole snapshot.
    const std::vector<Case> cases = {
        {R"({"stations":[],"playback":{"isPlaying":false}})", true},
        {R"({"stations":[],"playback":{"isPlaying":false},"current":null,"allStations":null})", true},
        {R"({"stations":[{"id":"x","name":"n","more":1}],"playback":{"isPlaying":true,"x":[]},"extra":{}})", true},
        {R"({"stations":[],"playback":{}})", false},
        {R"({"stations":[],"playback":{"isPlaying":1}})", false},
        {R"({"playback":{"isPlaying":false}})", false},
        {R"({"stations":[{"id":"x"}],"playback":{"isPlaying":false}})", false},
        {R"({"stations":[],"playback":{"isPlaying":false},"current":{"id":"x","name":"n","logoToken":7}})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HomeWidgetSnapshot::decode(c.json).has_value(), c.decodes) << c.json;
    const auto plain = HomeWidgetSnapshot::decode(cases[1].json);
    EXPECT_FALSE(plain->current);
    EXPECT_FALSE(plain->allStations);

    HomeWidgetSnapshot snapshot;
    snapshot.stations = {{"A", "Alpha", "tok"}, {"B", "Beta", std::nullopt}};
    snapshot.current = HomeWidgetStation{"B", "Beta", std::nullopt};
    // Empty but present. It must be written as an empty list and come back as one, since an absent
    // list means something else to the reader.
    snapshot.allStations = std::vector<HomeWidgetStation>{};
    const std::string bytes = snapshot.encode();
    // Keys are in alphabetical order and missing optionals are left out, so equal snapshots give
    // equal bytes. The service relies on that to tell whether there is anything to write.
    EXPECT_EQ(bytes, R"({"allStations":[],"current":{"id":"B","name":"Beta"},"playback":{"isPlaying":false},)"
                     R"("stations":[{"id":"A","logoToken":"tok","name":"Alpha"},{"id":"B","name":"Beta"}]})");
    EXPECT_EQ(HomeWidgetSnapshot::decode(bytes), snapshot);
}

// The name also goes into the logo address, so favorites with different names have different
// logos. A blank url makes an entry that cannot be played.
Station favorite(const std::string& name, bool excluded = false, const std::string& url = "http://127.0.0.1/s") {
    Station s;
    s.name = name;
    s.streamURL = url;
    s.favicon = "https://logos.example/" + name + ".png";
    if (excluded) s.excludeFromQuickActions = true;
    return s;
}

class WidgetServiceTest : public ::testing::Test {
protected:
    // The counter gives each test its own container and settings file, so nothing written by an
    // earlier test is found. It is raised in the first initialiser, and container is declared
    // before settings, so the second one sees the new number and the finished path.
    WidgetServiceTest() : container(fs::path(std::getenv("TMPDIR")) / "shared" / std::to_string(++counter)),
                          settings(container.parent_path() / ("settings-" + std::to_string(counter) + ".json")) {
        WidgetStateService::Environment env;
        env.settings = &settings;
        env.storedFavorites = [this] { return std::optional(favorites); };
        env.nowPlayingStationName = [this] { return playingName; };
        env.isPlaybackActive = [this] { return active; };
        // Fixed, so isPlaying in the snapshots below follows the active field alone.
        env.isAudioPlaying = [] { return false; };
        // Serves only what a test has put into images; any other address counts as not cached.
        env.cachedImage = [this](const std::string& url) -> std::optional<image::Image> {
            auto it = images.find(url);
            if (it == images.end()) return std::nullopt;
            return it->second;
        };
        env.container = container;
        env.center = &center;
        env.reloadAllTimelines = [this] { ++reloads; };
        service = WidgetStateService::create(env);
    }
    std::optional<HomeWidgetSnapshot> onDisk() const {
        return readHomeWidgetSnapshot(*homeWidgetSnapshotURL(container));
    }
    // A missing logo folder gives an empty list, because the error goes into ec instead of being
    // thrown. Sorted, since a directory is listed in no fixed order.
    std::vector<std::string> logoFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(container / "logos", ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The service logs this line once for each refresh that wrote the file, so the count stays put
    // when the bytes were unchanged.
    int writes() const {
        int n = 0;
        for (const auto& m : logs.messages("sync")) n += m.starts_with("Home widget reloadAllTimelines");
        return n;
    }

    static inline int counter = 0;
    rt::VirtualTime vt;
    log::MemorySink logs;
    fs::path container;
    foundation::SettingsStore settings;
    rt::NotificationCenter center;
    std::vector<Station> favorites;
    std::optional<std::string> playingName;
    bool active = false;
    std::map<std::string, image::Image> images;
    int reloads = 0;
    // Declared last and so destroyed first, while the settings and the notification center it
    // holds pointers to still exist.
    std::shared_ptr<WidgetStateService> service;
};

TEST_F(WidgetServiceTest, StartsOnceAndChoicesFollowTheFavorites) {
    // Two excluded, three ordinary and one with a blank address. The quick stations are the three
    // ordinary ones; the full list also takes the excluded ones and leaves out only the blank one,
    // which makes 5.
    favorites = {favorite("1", true), favorite("2", true), favorite("3"), favorite("4"), favorite("5"),
                 favorite("blank", false, "  ")};
    service->start();
    service->start();
    EXPECT_EQ(writes(), 1);
    auto snapshot = onDisk();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->stations.size(), 3u);
    EXPECT_EQ(snapshot->stations[0].name, "3");
    ASSERT_TRUE(snapshot->allStations);
    EXPECT_EQ(snapshot->allStations->size(), 5u);
    EXPECT_FALSE(snapshot->current);
    EXPECT_FALSE(snapshot->playback.isPlaying);
    // Excluding everything empties the quick stations and leaves the chooser list as it was.
    // buildSnapshot() reads the favorites at the time of the call, so no refresh is needed.
    for (auto& f : favorites) f.excludeFromQuickActions = true;
    EXPECT_TRUE(service->buildSnapshot().stations.empty());
    EXPECT_EQ(service->buildSnapshot().allStations->size(), 5u);

    // The blank favorite can still be current; a non-favorite gets the player's name.
    settings.set(settingsKey::currentStationID, foundation::Value(favorites[5].id.uuidString()));
    EXPECT_EQ(service->buildSnapshot().current->name, "blank");
    settings.set(settingsKey::currentStationID, foundation::Value(std::string("0F6E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B")));
    // The id belongs to no favorite and the player gives no name yet, so there is nothing to show.
    EXPECT_FALSE(service->buildSnapshot().current);
    playingName = "Catalog FM";
    EXPECT_EQ(service->buildSnapshot().current, (HomeWidgetStation{"0F6E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", "Catalog FM", std::nullopt}));
}

TEST_F(WidgetServiceTest, NotificationsAreDebouncedAndOnlyChangedBytesAreWritten) {
    service->start();
    ASSERT_EQ(writes(), 1);
    active = true;
    center.post(notification::playbackStateDidChange);
    vt.advance(200ms);
    center.post(notification::currentStationDidChange);
    // 499 ms after the first notification and 299 ms after the second. Each one begins the 300 ms
    // anew; counted from the first, the write would already have happened at 300 ms.
    vt.advance(299ms);
    EXPECT_EQ(writes(), 1);
    vt.advance(1ms);
    EXPECT_EQ(writes(), 2);
    EXPECT_TRUE(onDisk()->playback.isPlaying);
    EXPECT_TRUE(logs.contains("Home widget reloadAllTimelines current=none playing=1 reasons=playback"));

    vt.advance(100ms);
    center.post(notification::playbackStateDidChange);  // a new window, same bytes
    vt.advance(500ms);
    EXPECT_EQ(writes(), 2);
    // The same bytes mean neither a write nor a reload: the two so far came from the start and the
    // change above.
    EXPECT_EQ(reloads, 2);
}

TEST_F(WidgetServiceTest, LogosAreCroppedScaledKeptAndSwept) {
    auto logo = image::Image::transparentCanvas(200, 100);
    ASSERT_TRUE(logo);
    // Red everywhere, but opaque only from x 50 to 149, which is exactly the middle square of 100
    // by 100. A crop in another place, or scaling the full width, would bring transparent pixels
    // into a corner.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) logo->setPixel(x, y, 255, 0, 0, (x >= 50 && x < 150) ? 255 : 0);
    Station a = favorite("a"), b = favorite("b");
    images[*a.favicon] = *logo;
    images[*b.favicon] = *logo;
    favorites = {a, b};
    service->start();
    // The name joins the station's id and a token of the logo address, so a new address leads to a
    // new file.
    const std::string aFile = homeWidgetLogoFileName(a.id.uuidString(), homeWidgetLogoToken(*a.favicon));
    ASSERT_EQ(logoFiles().size(), 2u);
    const auto png = foundation::readFileLimited(container / "logos" / aFile, 1 << 20);
    auto decoded = image::Image::decode(std::span(reinterpret_cast<const uint8_t*>(png.bytes.data()), png.bytes.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 120);
    EXPECT_EQ(decoded->height(), 120);
    // Only the opaque middle square was taken: every corner is opaque.
    EXPECT_EQ(decoded->alphaAt(0, 0), 255);
    EXPECT_EQ(decoded->alphaAt(119, 119), 255);

    favorites = {a};  // b removed: its logo goes
    center.post(notification::favoritesUpdated);
    // Past the 300 ms debounce, so the refresh has run and swept the logos no favorite uses.
    vt.advance(500ms);
    EXPECT_EQ(logoFiles(), std::vector<std::string>{aFile});
    favorites = {a, b};  // and comes back
    center.post(notification::favoritesUpdated);
    vt.advance(500ms);
    // The logo removed before must be written again, even though the same image was handled
    // earlier.
    EXPECT_EQ(logoFiles().size(), 2u);
}

TEST_F(WidgetServiceTest, QuittingWhilePlayingWritesNotPlayingAndWhileStoppedLeavesTheFile) {
    favorites = {favorite("a")};
    service->start();
    const auto before = foundation::readFileLimited(*homeWidgetSnapshotURL(container), 1 << 20).bytes;
    // No step of the clock follows: at termination the service has to write before post() returns,
    // as a debounced write would come too late.
    center.post(notification::applicationWillTerminate);
    EXPECT_EQ(foundation::readFileLimited(*homeWidgetSnapshotURL(container), 1 << 20).bytes, before);

    // Setting the field tells the service nothing, so refreshNow() is needed to get a file that
    // says playing.
    active = true;
    service->refreshNow();
    ASSERT_TRUE(onDisk()->playback.isPlaying);
    center.post(notification::applicationWillTerminate);
    EXPECT_FALSE(onDisk()->playback.isPlaying);
}

// However many favorites, and however long their names, the file stays within
// the readers' limit: the quick stations and a bounded chooser list.
TEST_F(WidgetServiceTest, TheFileStaysWithinTheReadersLimit) {
    struct Case {
        const char* what;
        std::size_t count;
        std::string name;  // of each favorite, numbered
        std::size_t firstNameBytes;
    };
    // Two ways to grow too large: very many entries with one huge name, and names that swell when
    // escaped. 700 control characters take 4200 bytes in JSON, so 600 such names would come to
    // about 2.5 MB if they were not cut.
    const std::vector<Case> cases = {
        {"50,000 favorites, the first named with 2 MB", 50'000, "Station ", 2 << 20},
        {"600 names of control characters (6 bytes each in JSON)", 600, std::string(700, '\x01'), 0},
    };
    for (const auto& c : cases) {
        favorites.clear();
        for (std::size_t i = 0; i < c.count; ++i) {
            Station s = favorite(c.name + std::to_string(i));
            if (i == 0 && c.firstNameBytes) s.name = std::string(c.firstNameBytes, 'x');
            favorites.push_back(std::move(s));
        }
        service->refreshNow();
        // Read with a much higher limit than the widget uses, so a file that is too large is
        // measured here instead of being refused.
        const auto bytes = foundation::readFileLimited(*homeWidgetSnapshotURL(container), 64 << 20).bytes;
        EXPECT_LE(bytes.size(), kHomeWidgetSnapshotMaxBytes) << c.what;
        const auto snapshot = onDisk();
        ASSERT_TRUE(snapshot) << c.what << ": the widget would show no station";
        ASSERT_EQ(snapshot->stations.size(), 3u) << c.what;
        EXPECT_LE(snapshot->stations[0].name.size(), kHomeWidgetTextMaxBytes) << c.what;
        // Cutting works on the long names alone and keeps their beginning, so a station can still
        // be recognised.
        EXPECT_EQ(snapshot->stations[1].name.substr(0, 8), c.name.substr(0, 8)) << c.what;
        ASSERT_TRUE(snapshot->allStations);
        // The list is bounded, but not so tightly that the chooser loses its use.
        EXPECT_GT(snapshot->allStations->size(), 100u) << c.what;
        EXPECT_LE(snapshot->allStations->size(), kHomeWidgetChoiceMaxStations) << c.what;
        // None is excluded, so both lists begin with the same favorites, and their entries are cut
        // in the same way.
        EXPECT_EQ(snapshot->allStations->at(2), snapshot->stations[2]) << c.what;
    }
}

// A link in place of the snapshot file, to a file elsewhere holding the very
// bytes due: never read through, it is replaced by a file of the service's own.
TEST_F(WidgetServiceTest, ALinkInPlaceOfTheFileIsReplaced) {
    favorites = {favorite("a")};
    fs::create_directories(container);
    const fs::path elsewhere = container.parent_path() / ("elsewhere-" + std::to_string(counter) + ".json");
    // Holds exactly what the service is about to write. If it compared through the link, it would
    // find nothing to do and leave the link in place.
    ASSERT_TRUE(foundation::writeFileAtomically(elsewhere, service->buildSnapshot().encode()));
    fs::create_symlink(elsewhere, *homeWidgetSnapshotURL(container));
    service->start();
    EXPECT_FALSE(fs::is_symlink(*homeWidgetSnapshotURL(container)));
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->stations.at(0).name, "a");
}

TEST_F(WidgetServiceTest, AFailedWriteIsTriedAgainAtTheNextRefresh) {
    fs::create_directories(container / "homeWidgetSnapshot.json" / "blocker");  // a folder where the file goes
    service->start();
    // The failure is only logged; start() carries on and the service stays usable.
    EXPECT_TRUE(logs.contains("Home widget snapshot write failed error="));
    fs::remove_all(container / "homeWidgetSnapshot.json");
    // Nothing has changed since the failed attempt, so the service must not have remembered those
    // bytes as written, or it would skip this write.
    service->refreshNow();
    EXPECT_TRUE(onDisk());
}

}  // namespace
}  // namespace tavelo::test
