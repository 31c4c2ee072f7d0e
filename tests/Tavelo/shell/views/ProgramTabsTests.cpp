// The real program on the real desktop of scripts/desktop, driven as a person
// would with the mouse and keyboard (xdotool): the tray icon opens the panel; in
// the Catalog tab the first-run prompt takes a country and the country picker
// another, three typed letters leave that country's matching stations, a star
// adds one to the favorites, a click plays one; the History tab lists the songs
// the program recorded from the stream, newest first. What the program shows is
// read from the screen (flags, the rows' artwork wells and stars), the settings
// file, the song-history store file and MPRIS.

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Tavelo/catalog/CountryGrouping.h"
#include "Tavelo/model/MacPanelTab.h"
#include "Tavelo/model/Station.h"
#include "DesktopRig.h"
#include "ProgramRig.h"
#include "ShellViewTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::storedSongs;

// The panel's layout at scale 1 (Theme): the header, the tab's content (the
// player bar lies under it), its search row, the row insets.
constexpr int kPanelWidth = test::kPanelWidth, kHeader = 70, kContent = 560, kSearchRow = 36, kMargin = 14;
constexpr int kListTop = kHeader + kSearchRow + 1, kListHeight = kContent - kSearchRow - 1;
constexpr int kArtwork = 48;  // a history row's artwork well
constexpr int kPickerWidth = 280, kPickerHeight = 360;  // the country picker, under the search row's right end

// The panel's window ("Tavelo" with a class; Qt's helper windows carry none).
QRect panelGeometry(const test::RealDesktop& desktop, bool* viewable = nullptr) {
    const auto window = test::geometryOf(desktop, test::windowTitled(desktop, "Tavelo"));
    if (viewable) *viewable = window.viewable;
    return window.rect();
}

int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The panel as it looks now, saved into the test's home (kept with
// TAVELO_KEEP_TEST_HOME) for a failure's message.
std::string snapshot(const QRect& panel, const std::string& name) {
    const std::string path = (fs::path(std::getenv("HOME")) / (name + ".png")).string();
    test::screenImage(panel).save(QString::fromStdString(path));
    return " (screen: " + path + ")";
}

// Bands of image rows in which some pixel of columns [x0, x1) passes `ink`,
// gaps of up to 2 rows bridged; as [first, last] pairs.
std::vector<std::pair<int, int>> bands(const QImage& image, int x0, int x1, const std::function<bool(QRgb)>& ink) {
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y < image.height(); ++y) {
        bool hit = false;
        for (int x = std::max(0, x0); x < std::min(image.width(), x1) && !hit; ++x) hit = ink(image.pixel(x, y));
        if (!hit) continue;
        if (!found.empty() && y - found.back().second <= 3) found.back().second = y;
        else found.push_back({y, y});
    }
    return found;
}

// Star glyphs by their tint: the accent blue (#007aff) or the favorite yellow
// (#ffcc00), blended into the white background at their edges.
bool blueInk(QRgb c) { return qBlue(c) - qRed(c) > 90; }
bool yellowInk(QRgb c) { return qRed(c) - qBlue(c) > 90 && qGreen(c) - qBlue(c) > 60; }

// The catalog results' stars, in screen coordinates (their centres), top to bottom;
// `yellow` those drawn filled yellow (favorites).
struct Stars {
    std::vector<QPoint> all;
    std::vector<bool> yellow;
};
Stars catalogStars(const QRect& panel) {
    const QRect list(panel.x() + kPanelWidth - 70, panel.y() + kListTop, 66, kListHeight);
    const QImage image = test::screenImage(list);
    Stars stars;
    for (const auto& [first, last] : bands(image, 0, image.width(), [](QRgb c) { return blueInk(c) || yellowInk(c); })) {
        if (last - first < 8) continue;  // not a glyph
        const int y = (first + last) / 2;
        bool yellow = false;
        int left = image.width(), right = 0;
        for (int row = first; row <= last; ++row)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, row);
                if (!blueInk(c) && !yellowInk(c)) continue;
                yellow = yellow || yellowInk(c);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        stars.all.push_back(QPoint(list.x() + (left + right) / 2, list.y() + y));
        stars.yellow.push_back(yellow);
    }
    return stars;
}

// The History tab's song rows: each row's artwork well (taller than any text
// line), and how far right the ink of its title line reaches, in panel pixels.
struct SongRow {
    int wellTop = 0;
    int titleEnd = 0;
};
std::vector<SongRow> historyRows(const QRect& panel) {
    const QImage image = test::screenImage(QRect(panel.x(), panel.y() + kListTop, kPanelWidth, kListHeight));
    const QRgb background = image.pixel(4, 4);
    const auto differs = [&](QRgb c) { return distance(c, background) > 6; };
    std::vector<SongRow> rows;
    for (const auto& [first, last] : bands(image, kMargin + 4, kMargin + 8, differs)) {
        if (last - first < kArtwork - 8) continue;  // a section header's text
        SongRow row{first, 0};
        // The title is the first of three lines centred beside the well; the time
        // at the right edge is level with the second, and is left out.
        const int textLeft = kMargin + kArtwork + 8;
        for (int y = std::max(0, first - 4); y < std::min(image.height(), first + 12); ++y)
            for (int x = textLeft; x < kPanelWidth - kMargin - 60; ++x)
                if (distance(image.pixel(x, y), background) > 200) row.titleEnd = std::max(row.titleEnd, x);
        rows.push_back(row);
    }
    return rows;
}

std::vector<Station> storedFavorites() {
    foundation::SettingsStore settings(foundation::appdirs::settingsFile());
    auto data = settings.data("favorites_v1");
    if (!data) return {};
    return Station::decodeList(std::string(data->begin(), data->end())).value_or(std::vector<Station>{});
}

// The program's stored choice of catalog country, read again from the settings file.
std::string storedCountry() {
    return foundation::SettingsStore(foundation::appdirs::settingsFile()).string("catalogLastCountry").value_or("");
}

// Flags on the screen, by their colours: Germany's gold stripe, France's blue one
// (the accent blue of the stars is lighter).
bool germanGold(QRgb c) { return qRed(c) > 200 && qGreen(c) > 150 && qBlue(c) < 80; }
bool frenchBlue(QRgb c) { return qBlue(c) > 110 && qRed(c) < 60 && qGreen(c) < 100; }
// Any strong colour: the emoji of the picker's rows, on a grey-scale panel.
bool colourful(QRgb c) {
    return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 100;
}

// The centre of the first thing in `area` (screen coordinates) drawn with `ink`; null when there is none.
QPoint firstInk(const QImage& image, QPoint origin, const std::function<bool(QRgb)>& ink) {
    QRect box;
    for (int y = 0; y < image.height() && box.isNull(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    for (int y = box.bottom() + 1; !box.isNull() && y < image.height(); ++y) {
        bool more = false;
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
                more = true;
            }
        if (!more) break;
    }
    return box.isNull() ? QPoint() : origin + box.center();
}
QPoint firstInk(const QRect& area, const std::function<bool(QRgb)>& ink) {
    return firstInk(test::screenImage(area), area.topLeft(), ink);
}

struct Listed {
    const char* uuid;
    const char* name;
    const char* country;
};
// Two countries, each with stations that "jaz" finds: 6 German (3 found), 4 French (2 found).
constexpr Listed kCatalog[] = {
    {"00000000-0000-4000-8000-000000000001", "Jazz Welle", "DE"},
    {"00000000-0000-4000-8000-000000000002", "Rock Antenne", "DE"},
    {"00000000-0000-4000-8000-000000000003", "Jazzy Nights", "DE"},
    {"00000000-0000-4000-8000-000000000004", "Pop Eins", "DE"},
    {"00000000-0000-4000-8000-000000000005", "Radio Jazzkantine", "DE"},
    {"00000000-0000-4000-8000-000000000006", "Klassik Radio", "DE"},
    {"00000000-0000-4000-8000-000000000007", "Jazz Paris", "FR"},
    {"00000000-0000-4000-8000-000000000008", "Radio Jazz Lyon", "FR"},
    {"00000000-0000-4000-8000-000000000009", "Chante France", "FR"},
    {"00000000-0000-4000-8000-000000000010", "Rock Marseille", "FR"},
};
// A German station "jaz" finds.
bool matches(const std::string& name) {
    return name == "Jazz Welle" || name == "Jazzy Nights" || name == "Radio Jazzkantine";
}

TEST(ProgramTabs, CatalogFindsStarsAndPlaysAndHistoryShowsTheRecordedSongsNewestFirst) {
    test::RealDesktop desktop;
    TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
    TAVELO_REQUIRE_PEER(!desktop.run({"xdotool", "version"}).empty(), "xdotool", "not installed (scripts/install-deps)");
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/songs.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/songs.mp3"));
    ASSERT_TRUE(rig.setStreamTitle("/songs.mp3", "Early Bird - Hi"));
    // This process reads the screen of the desktop.
    desktop.enter();
    test::shellViewApplication();

    // The catalog, built by tavelo-catalog and served by the loopback HTTPS endpoint.
    const fs::path work = fs::path(std::getenv("HOME")) / "catalog-source";
    fs::create_directories(work);
    std::string json = "[";
    for (const auto& s : kCatalog) {
        json += std::string(json.size() > 1 ? "," : "") + R"({"stationuuid":")" + s.uuid + R"(","name":")" + s.name +
                R"(","url":")" + rig.url("/songs.mp3") + "?station=" + s.uuid + R"(","countrycode":")" + s.country +
                R"("})";
    }
    ASSERT_TRUE(foundation::writeFileAtomically(work / "stations.json", json + "]"));
    test::ChildOptions tool;
    tool.stdoutPath = (work / "tool.log").string();
    tool.stderrToStdout = true;
    ASSERT_EQ(test::runChild({TAVELO_CATALOG_TOOL, "build", (work / "stations.json").string(), (work / "out").string()}, tool), 0)
        << test::fileText(work / "tool.log");
    LoopbackHttpServer server;
    for (const auto& file : fs::directory_iterator(work / "out"))
        server.route("/radio/catalog/" + file.path().filename().string(),
                     LoopbackHttpServer::Reply::text(test::fileText(file.path())));
    {
        foundation::SettingsStore settings(foundation::appdirs::settingsFile());
        settings.set("catalogDownloadEndpoint", foundation::Value(server.httpsURL("/radio/catalog/")));
        settings.set("appleMusicLookup", foundation::Value(false));
        ASSERT_TRUE(settings.flush());
    }

    const fs::path log = fs::path(std::getenv("HOME")) / "program.log";
    auto env = desktop.environment();
    env.push_back({"QT_QUICK_BACKEND", "software"});
    env.push_back({"TAVELO_CATALOG_CA", server.caFile().string()});
    // A locale without a region: no catalog country is the user's, the tab asks for one.
    env.push_back({"LC_ALL", "C.UTF-8"});
    test::ProgramProcess program(TAVELO_PROGRAM, {}, log, env);
    ASSERT_TRUE(test::waitFor([&] { return test::fileText(log).find("Catalog installed") != std::string::npos; }, 30s))
        << test::fileText(log);

    // The tray icon's click opens the panel, whole (its content has taken its height).
    QPoint icon;
    ASSERT_TRUE(test::waitFor([&] {
        const QRect box = test::trayIcon().box;
        icon = box.center();
        return box.width() >= 4 && box.height() >= 4;
    })) << "no tray icon on the tray";
    desktop.run({"xdotool", "mousemove", std::to_string(icon.x()), std::to_string(icon.y()), "click", "1"});
    QRect panel;
    ASSERT_TRUE(test::waitFor([&] {
        bool viewable = false;
        panel = panelGeometry(desktop, &viewable);
        return viewable && panel.height() >= kHeader + kContent;
    })) << "the tray click showed no panel\n" << test::fileText(log);
    const auto click = [&](QPoint at) {
        desktop.run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        // The pointer rests beside the panel, where no tooltip covers what is read.
        desktop.run({"xdotool", "mousemove", std::to_string(panel.x() - 200), std::to_string(panel.y() + 300)});
    };

    // Catalog: the first-run prompt lists the catalog's countries by their flags;
    // a click on France's row shows its four stations and the country is stored.
    click(test::tabSegment(panel, MacPanelTab::catalog, false, true));
    const QRect content(panel.x(), panel.y() + kHeader, kPanelWidth, kContent);
    QPoint france, germany;
    ASSERT_TRUE(test::waitFor([&] {
        // One picture for both flags, read from the same frame.
        const QImage shown = test::screenImage(content);
        france = firstInk(shown, content.topLeft(), frenchBlue);
        germany = firstInk(shown, content.topLeft(), germanGold);
        return !france.isNull() && !germany.isNull();
    })) << "the prompt shows no French and German flags" << snapshot(panel, "prompt");
    EXPECT_EQ(storedCountry(), "");
    const auto countries = CountryGrouping::countries(std::set<std::string>{"DE", "FR"});
    EXPECT_EQ(france.y() < germany.y(), countries.front().code == "FR") << "the prompt's rows are not in name order";
    click(france);
    Stars stars;
    ASSERT_TRUE(test::waitFor([&] { return (stars = catalogStars(panel)).all.size() == 4; }))
        << "France's four stations did not show: " << stars.all.size() << " rows" << snapshot(panel, "france");
    EXPECT_TRUE(test::waitFor([] { return storedCountry() == "FR"; })) << storedCountry();

    // The country button shows France's flag and opens the picker under it; typed
    // letters narrow its countries to Germany, whose row a click chooses.
    const QRect searchRow(panel.x(), panel.y() + kHeader, kPanelWidth, kSearchRow);
    const QPoint button = firstInk(searchRow, frenchBlue);
    ASSERT_FALSE(button.isNull()) << "the country button shows no French flag" << snapshot(panel, "button");
    click(button);
    // The picker's rows' emoji (left of the result rows' stars, which it covers).
    const QRect picker(panel.x() + kPanelWidth - kPickerWidth, panel.y() + kHeader + kSearchRow, kPickerWidth - 100,
                       kPickerHeight);
    ASSERT_TRUE(test::waitFor([&] { return !firstInk(picker, colourful).isNull(); }))
        << "the picker did not show" << snapshot(panel, "picker");
    desktop.run({"xdotool", "type", "--delay", "60", "germ"});
    ASSERT_TRUE(test::waitFor([&] { return !(germany = firstInk(picker, germanGold)).isNull(); }))
        << "typing \"germ\" did not offer Germany" << snapshot(panel, "picker-germ");
    // Seen once on shared cores: after the click no German station showed. The
    // click is given again while the picker still shows Germany's row, and a
    // failure now says whether the picker stayed or the list came up short.
    const auto pickerGone = [&] { return firstInk(picker, germanGold).isNull(); };
    for (int attempt = 0; attempt < 3 && !pickerGone(); ++attempt) {
        click(germany);
        test::waitUntil(pickerGone, 10s, 100ms);
    }
    ASSERT_TRUE(pickerGone()) << "a click on Germany's row left the picker open" << snapshot(panel, "germany-picker");
    ASSERT_TRUE(test::waitFor([&] { return (stars = catalogStars(panel)).all.size() == 6; }))
        << "Germany's six stations did not show: " << stars.all.size() << " rows" << snapshot(panel, "germany");
    EXPECT_TRUE(test::waitFor([] { return storedCountry() == "DE"; })) << storedCountry();
    EXPECT_FALSE(firstInk(searchRow, germanGold).isNull()) << "the country button shows no German flag"
                                                           << snapshot(panel, "button-de");

    // Three letters leave Germany's matching stations (France's are not among them).
    click(QPoint(panel.x() + kMargin + 60, panel.y() + kHeader + kSearchRow / 2));
    desktop.run({"xdotool", "type", "--delay", "60", "jaz"});
    ASSERT_TRUE(test::waitFor([&] { return (stars = catalogStars(panel)).all.size() == 3; }))
        << "typing \"jaz\" did not leave Germany's three matching stations: " << stars.all.size() << " rows"
        << snapshot(panel, "search");
    EXPECT_EQ(std::count(stars.yellow.begin(), stars.yellow.end(), true), 0);

    // A star: the station is a favorite, in the settings file, and its star turns yellow.
    click(stars.all[0]);
    std::vector<Station> favorites;
    ASSERT_TRUE(test::waitFor([&] { return (favorites = storedFavorites()).size() == 1; })) << test::fileText(log);
    EXPECT_TRUE(matches(favorites[0].name)) << favorites[0].name;
    EXPECT_TRUE(favorites[0].fromCatalog);
    EXPECT_NE(std::find_if(std::begin(kCatalog), std::end(kCatalog),
                           [&](const Listed& s) { return Uuid::parse(s.uuid) == favorites[0].id && s.name == favorites[0].name; }),
              std::end(kCatalog));
    EXPECT_TRUE(test::waitFor([&] {
        stars = catalogStars(panel);
        return stars.all.size() == 3 && stars.yellow == std::vector<bool>{true, false, false};
    })) << "the starred row's star is not the only yellow one" << snapshot(panel, "star");

    // A click on another result plays it: MPRIS reports it playing.
    click(QPoint(panel.x() + 140, stars.all[1].y()));
    const auto mpris = [&](const char* property) { return test::mprisProperty(desktop, property); };
    EXPECT_TRUE(test::waitFor([&] { return mpris("PlaybackStatus").find("'Playing'") != std::string::npos; }, 30s))
        << mpris("PlaybackStatus") << test::fileText(log);
    const std::string metadata = mpris("Metadata");
    EXPECT_TRUE(std::any_of(std::begin(kCatalog), std::end(kCatalog), [&](const Listed& s) {
        return matches(s.name) && s.name != favorites[0].name && metadata.find(s.name) != std::string::npos;
    })) << metadata;

    // History: the song the program recorded from the stream's metadata; the
    // next one slides in on top while the tab is open (told apart on the screen
    // by the length of its title).
    ASSERT_TRUE(test::waitFor([&] { return storedSongs() == std::vector<std::string>{"Early Bird / Hi"}; }, 30s))
        << test::fileText(log);
    ASSERT_TRUE(test::waitFor([&] {
        bool viewable = false;
        panel = panelGeometry(desktop, &viewable);
        return viewable;
    }));
    click(test::tabSegment(panel, MacPanelTab::history, false, true));
    std::vector<SongRow> rows;
    ASSERT_TRUE(test::waitFor([&] { return (rows = historyRows(panel)).size() == 1; }))
        << "the History tab shows " << rows.size() << " songs" << snapshot(panel, "history");
    ASSERT_TRUE(rig.setStreamTitle("/songs.mp3", "Night Owl - A Much Longer Title Than The First"));
    ASSERT_TRUE(test::waitFor([&] { return storedSongs().size() == 2; }, 30s)) << test::fileText(log);
    EXPECT_EQ(storedSongs(), (std::vector<std::string>{"Night Owl / A Much Longer Title Than The First", "Early Bird / Hi"}));
    EXPECT_TRUE(test::waitFor([&] {
        rows = historyRows(panel);
        return rows.size() == 2 && rows[0].titleEnd > rows[1].titleEnd + 100;
    })) << "the newest song is not on top: " << rows.size() << " rows"
        << (rows.size() == 2 ? ", title ends " + std::to_string(rows[0].titleEnd) + " " + std::to_string(rows[1].titleEnd) : "")
        << snapshot(panel, "newest");

    EXPECT_TRUE(program.terminate(test::kExitBound)) << test::fileText(log);
}

}  // namespace
}  // namespace tavelo
