// The real program on the real desktop of scripts/desktop, driven as a person
// would with the mouse and keyboard (xdotool): the tray icon opens the panel; in
// the Catalog tab three typed letters leave the matching stations, a star adds
// one to the favorites, a click plays one; the History tab lists the songs the
// program recorded from the stream, newest first. What the program shows is read
// from the screen (the rows' artwork wells and stars), the settings file, the
// song-history store file and MPRIS.

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/store/Database.h"
#include "Tavelo/model/MacPanelTab.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/panel/PanelModel.h"
#include "DesktopRig.h"
#include "ShellViewTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    return test::waitUntil(done, bound, 50ms);
}

// The panel's layout at scale 1 (Theme): the header's two rows, the tab's
// content (the player bar lies under it), its search row, the row insets.
constexpr int kPanelWidth = 390, kTitleRow = 34, kToolbarRow = 36, kHeader = 70, kContent = 560, kSearchRow = 36,
              kMargin = 14;
constexpr int kListTop = kHeader + kSearchRow + 1, kListHeight = kContent - kSearchRow - 1;
constexpr int kArtwork = 48;  // a history row's artwork well

// The panel's window ("Tavelo" with a class; Qt's helper windows carry none).
QRect panelGeometry(const test::RealDesktop& desktop, bool* viewable = nullptr) {
    const std::string tree = desktop.run({"xwininfo", "-root", "-tree"});
    const auto at = tree.find("\"Tavelo\": (\"");
    if (viewable) *viewable = false;
    if (at == std::string::npos) return {};
    const auto start = tree.rfind("0x", at);
    const std::string info = desktop.run({"xwininfo", "-id", tree.substr(start, tree.find(' ', start) - start)});
    if (viewable) *viewable = info.find("IsViewable") != std::string::npos;
    const auto number = [&](const char* label) {
        std::smatch m;
        return std::regex_search(info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))")) ? std::stoi(m[1].str()) : 0;
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

QImage grab(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The panel as it looks now, saved into the test's home (kept with
// TAVELO_KEEP_TEST_HOME) for a failure's message.
std::string snapshot(const QRect& panel, const std::string& name) {
    const std::string path = (fs::path(std::getenv("HOME")) / (name + ".png")).string();
    grab(panel).save(QString::fromStdString(path));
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
    const QImage image = grab(list);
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
    const QImage image = grab(QRect(panel.x(), panel.y() + kListTop, kPanelWidth, kListHeight));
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

// The centre of the program's tray icon: the pixels of the tray's right end that
// differ from its most common colour.
QPoint trayIcon() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen->availableGeometry().top() - screen->geometry().top();
    if (height < 10) return {};
    const QRect strip(screen->geometry().width() - 80, 0, 80, height);
    const QImage image = grab(strip);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    QRect box;
    for (int y = 2; y < image.height() - 2; ++y)  // not the tray's border lines
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixel(x, y), background) > 60) box |= QRect(strip.x() + x, y, 1, 1);
    return box.width() >= 4 && box.height() >= 4 ? box.center() : QPoint();
}

// The centre of a tab's segment in the strip, for the tabs these settings show.
QPoint segment(const QRect& panel, MacPanelTab tab, bool recent, bool history) {
    const auto tabs = visiblePanelTabs(recent, history);
    const auto metrics = tabStripMetrics(tabs.size());
    const auto index = std::find(tabs.begin(), tabs.end(), tab) - tabs.begin();
    const double left = (kPanelWidth - metrics.stripWidth) / 2 + 2 + index * (metrics.segmentWidth + 2);
    return QPoint(panel.x() + static_cast<int>(left + metrics.segmentWidth / 2), panel.y() + kTitleRow + kToolbarRow / 2);
}

std::vector<Station> storedFavorites() {
    foundation::SettingsStore settings(foundation::appdirs::settingsFile());
    auto data = settings.data("favorites_v1");
    if (!data) return {};
    return Station::decodeList(std::string(data->begin(), data->end())).value_or(std::vector<Station>{});
}

// "artist / title" of every song-history entry, newest first.
std::vector<std::string> storedSongs() {
    store::OpenOptions options;
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    std::vector<std::string> rows;
    auto db = store::Database::open((foundation::appdirs::applicationSupportDirectory() / "SongHistory.store").string(),
                                    options);
    if (!db) return rows;
    auto s = db->prepare("SELECT artist, title FROM SongHistoryEntry WHERE isHidden = 0 ORDER BY timestamp DESC, id DESC");
    while (s.valid() && s.next()) rows.push_back(s.text(0) + " / " + s.text(1));
    return rows;
}

struct Listed {
    const char* uuid;
    const char* name;
    const char* country;
};
constexpr Listed kCatalog[] = {
    {"00000000-0000-4000-8000-000000000001", "Jazz Welle", "DE"},
    {"00000000-0000-4000-8000-000000000002", "Rock Antenne", "DE"},
    {"00000000-0000-4000-8000-000000000003", "Jazzy Nights", "DE"},
    {"00000000-0000-4000-8000-000000000004", "Pop Eins", "DE"},
    {"00000000-0000-4000-8000-000000000005", "Radio Jazzkantine", "DE"},
    {"00000000-0000-4000-8000-000000000006", "Klassik Radio", "DE"},
    {"00000000-0000-4000-8000-000000000007", "Jazz Paris", "FR"},  // another country
};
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
        // The country is chosen already (the picker is not part of this run).
        settings.set("catalogLastCountry", foundation::Value(std::string("DE")));
        settings.set("appleMusicLookup", foundation::Value(false));
        ASSERT_TRUE(settings.flush());
    }

    const fs::path log = fs::path(std::getenv("HOME")) / "program.log";
    auto env = desktop.environment();
    env.push_back({"QT_QUICK_BACKEND", "software"});
    env.push_back({"TAVELO_CATALOG_CA", server.caFile().string()});
    test::ProgramProcess program(TAVELO_PROGRAM, {}, log, env);
    ASSERT_TRUE(waitFor([&] { return test::fileText(log).find("Catalog installed") != std::string::npos; }, 30s))
        << test::fileText(log);

    // The tray icon's click opens the panel, whole (its content has taken its height).
    QPoint icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = trayIcon()).isNull(); })) << "no tray icon on the tray";
    desktop.run({"xdotool", "mousemove", std::to_string(icon.x()), std::to_string(icon.y()), "click", "1"});
    QRect panel;
    ASSERT_TRUE(waitFor([&] {
        bool viewable = false;
        panel = panelGeometry(desktop, &viewable);
        return viewable && panel.height() >= kHeader + kContent;
    })) << "the tray click showed no panel\n" << test::fileText(log);
    const auto click = [&](QPoint at) {
        desktop.run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        // The pointer rests beside the panel, where no tooltip covers what is read.
        desktop.run({"xdotool", "mousemove", std::to_string(panel.x() - 200), std::to_string(panel.y() + 300)});
    };

    // Catalog: the chosen country's stations, then three letters leave the matches.
    click(segment(panel, MacPanelTab::catalog, false, true));
    Stars stars;
    ASSERT_TRUE(waitFor([&] { return (stars = catalogStars(panel)).all.size() == 6; }))
        << "the country's six stations did not show: " << stars.all.size() << " rows" << snapshot(panel, "country");
    click(QPoint(panel.x() + kMargin + 60, panel.y() + kHeader + kSearchRow / 2));
    desktop.run({"xdotool", "type", "--delay", "60", "jaz"});
    ASSERT_TRUE(waitFor([&] { return (stars = catalogStars(panel)).all.size() == 3; }))
        << "typing \"jaz\" did not leave the three matching stations: " << stars.all.size() << " rows"
        << snapshot(panel, "search");
    EXPECT_EQ(std::count(stars.yellow.begin(), stars.yellow.end(), true), 0);

    // A star: the station is a favorite, in the settings file, and its star turns yellow.
    click(stars.all[0]);
    std::vector<Station> favorites;
    ASSERT_TRUE(waitFor([&] { return (favorites = storedFavorites()).size() == 1; })) << test::fileText(log);
    EXPECT_TRUE(matches(favorites[0].name)) << favorites[0].name;
    EXPECT_TRUE(favorites[0].fromCatalog);
    EXPECT_NE(std::find_if(std::begin(kCatalog), std::end(kCatalog),
                           [&](const Listed& s) { return Uuid::parse(s.uuid) == favorites[0].id && s.name == favorites[0].name; }),
              std::end(kCatalog));
    EXPECT_TRUE(waitFor([&] {
        stars = catalogStars(panel);
        return stars.all.size() == 3 && stars.yellow == std::vector<bool>{true, false, false};
    })) << "the starred row's star is not the only yellow one" << snapshot(panel, "star");

    // A click on another result plays it: MPRIS reports it playing.
    click(QPoint(panel.x() + 140, stars.all[1].y()));
    const auto mpris = [&](const char* property) {
        return desktop.run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tavelo", "--object-path",
                            "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.mpris.MediaPlayer2.Player", property});
    };
    EXPECT_TRUE(waitFor([&] { return mpris("PlaybackStatus").find("'Playing'") != std::string::npos; }, 30s))
        << mpris("PlaybackStatus") << test::fileText(log);
    const std::string metadata = mpris("Metadata");
    EXPECT_TRUE(std::any_of(std::begin(kCatalog), std::end(kCatalog), [&](const Listed& s) {
        return matches(s.name) && s.name != favorites[0].name && metadata.find(s.name) != std::string::npos;
    })) << metadata;

    // History: the song the program recorded from the stream's metadata; the
    // next one slides in on top while the tab is open (told apart on the screen
    // by the length of its title).
    ASSERT_TRUE(waitFor([&] { return storedSongs() == std::vector<std::string>{"Early Bird / Hi"}; }, 30s))
        << test::fileText(log);
    ASSERT_TRUE(waitFor([&] {
        bool viewable = false;
        panel = panelGeometry(desktop, &viewable);
        return viewable;
    }));
    click(segment(panel, MacPanelTab::history, false, true));
    std::vector<SongRow> rows;
    ASSERT_TRUE(waitFor([&] { return (rows = historyRows(panel)).size() == 1; }))
        << "the History tab shows " << rows.size() << " songs" << snapshot(panel, "history");
    ASSERT_TRUE(rig.setStreamTitle("/songs.mp3", "Night Owl - A Much Longer Title Than The First"));
    ASSERT_TRUE(waitFor([&] { return storedSongs().size() == 2; }, 30s)) << test::fileText(log);
    EXPECT_EQ(storedSongs(), (std::vector<std::string>{"Night Owl / A Much Longer Title Than The First", "Early Bird / Hi"}));
    EXPECT_TRUE(waitFor([&] {
        rows = historyRows(panel);
        return rows.size() == 2 && rows[0].titleEnd > rows[1].titleEnd + 100;
    })) << "the newest song is not on top: " << rows.size() << " rows"
        << (rows.size() == 2 ? ", title ends " + std::to_string(rows[0].titleEnd) + " " + std::to_string(rows[1].titleEnd) : "")
        << snapshot(panel, "newest");

    EXPECT_TRUE(program.terminate(10s)) << test::fileText(log);
}

}  // namespace
}  // namespace tavelo
