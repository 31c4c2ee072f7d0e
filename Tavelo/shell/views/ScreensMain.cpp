// tavelo-screens: renders the panel's main states, light and dark, at scale 2,
// into <out>/<view>-<state>-<scheme>.png, with a made-up favorites list and a
// stand-in engine (nothing plays, nothing goes to the network).

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "tests/support/FakeAudioPlayerService.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QQuickStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tavelo;

namespace {

void setDefault(const char* name, const char* value) {
    if (!std::getenv(name)) ::setenv(name, value, 1);
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(42, 42, 44));
    p.setColor(QPalette::WindowText, QColor(242, 242, 242));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(50, 50, 52));
    p.setColor(QPalette::Text, QColor(242, 242, 242));
    p.setColor(QPalette::Button, QColor(52, 52, 55));
    p.setColor(QPalette::ButtonText, QColor(242, 242, 242));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(52, 52, 55));
    p.setColor(QPalette::ToolTipText, QColor(242, 242, 242));
    return p;
}

Station makeStation(const std::string& name, const std::string& url, int streams = 1) {
    Station s;
    s.id = Uuid::random();
    s.name = name;
    s.streamURL = url;
    if (streams > 1) {
        std::vector<FavoriteStationStream> list;
        for (int i = 0; i < streams; ++i) {
            FavoriteStationStream f;
            f.streamURL = url + "?q=" + std::to_string(i);
            f.streamRank = i;
            f.isSelected = i == 0;
            list.push_back(f);
        }
        s.catalogStreams = list;
    }
    return s;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QT_QUICK_BACKEND", "software");
    setDefault("QT_SCALE_FACTOR", "2");
    // A private home: the settings and favorites written here are made up.
    char home[] = "/tmp/tavelo-screens-XXXXXX";
    if (!mkdtemp(home)) return 1;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
    const std::filesystem::path out = argc > 1 ? argv[1] : "build/screens";
    std::filesystem::create_directories(out);

    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    rt::setMainQueue(queue);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::QtMainQueueDriver driver(queue);

    auto& settings = foundation::SettingsStore::standard();
    settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    FavoritesViewModel::Dependencies deps;
    deps.catalogDatabaseExists = [] { return false; };
    auto favorites = FavoritesViewModel::create(std::move(deps));
    auto engine = std::make_shared<testing::FakeAudioPlayerService>();
    auto player = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard());

    DesktopShell::Options options;
    options.useTray = false;
    DesktopShell shell(favorites, player, settings, options);
    auto& window = shell.window();
    window.show();

    const std::vector<Station> stations{
        makeStation("Radio Paradise Main Mix", "http://127.0.0.1:1/rp", 3),
        makeStation("FIP", "http://127.0.0.1:1/fip"),
        makeStation("BBC Radio 6 Music — the alternative spirit of the BBC", "http://127.0.0.1:1/6music"),
        makeStation("SomaFM Groove Salad", "http://127.0.0.1:1/groove"),
        makeStation("Broken Station", ""),
        makeStation("KEXP 90.3 FM Seattle", "http://127.0.0.1:1/kexp"),
    };

    int written = 0;
    auto shot = [&](const std::string& view, const std::string& state, const std::string& scheme) {
        settle();
        const QImage image = window.grabWindow();
        const auto file = out / (view + "-" + state + "-" + scheme + ".png");
        if (image.isNull() || !image.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "tavelo-screens: could not write %s\n", file.c_str());
            return;
        }
        ++written;
        std::printf("%s %dx%d\n", file.c_str(), image.width(), image.height());
    };

    for (const std::string scheme : {"light", "dark"}) {
        QApplication::setPalette(scheme == "dark" ? darkPalette() : QApplication::style()->standardPalette());
        shell.applyPalette();
        settings.set("recentStationsEnabled", false);
        settings.set("songHistoryEnabled", true);
        favorites->setFavorites({});
        player->setCurrentStation(std::nullopt);
        shell.controller().model().selectTab(MacPanelTab::favorites);
        shot("panel", "empty", scheme);

        favorites->setFavorites(stations);
        shot("panel", "favorites", scheme);

        player->setCurrentStation(stations[0]);
        player->assignPlaybackPhase(PlaybackPhase::playing);
        player->setNowPlayingArtist(std::string("Khruangbin"));
        player->setNowPlayingTitle(std::string("Maria También (a very long song title that fades)"));
        shot("panel", "playing", scheme);

        player->setCurrentStation(makeStation("A station not in the favorites", "http://127.0.0.1:1/other"));
        player->assignPlaybackPhase(PlaybackPhase::buffering);
        shot("panel", "buffering", scheme);

        player->setCurrentStation(stations[0]);
        shell.controller().model().setEditMode(true);
        shot("panel", "editmode", scheme);
        shell.controller().model().setEditMode(false);

        settings.set("recentStationsEnabled", true);
        settle();
        shell.controller().model().selectTab(MacPanelTab::history);
        shot("panel", "fourtabs", scheme);
        shell.controller().model().selectTab(MacPanelTab::favorites);
        shell.controller().model().toggleNewStationEditor();
        shot("panel", "editor", scheme);
        shell.controller().model().closeEditor();
    }
    std::filesystem::remove_all(home);
    std::printf("%d screens written\n", written);
    return written == 14 ? 0 : 1;
}
