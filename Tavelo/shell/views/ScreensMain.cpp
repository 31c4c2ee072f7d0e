// tavelo-screens: renders the panel's main states, light and dark, at scale 2,
// into <out>/<view>-<state>-<scheme>.png, with a made-up favorites list and a
// stand-in engine (nothing plays, nothing goes to the network). With
// "--reference <dir>", each screen is also compared with the one of the same
// name there and the run fails when one differs beyond a small tolerance
// (font hinting and antialiasing may move a few edge pixels, a layout change
// moves many). "--scheme light|dark" renders (and compares) that scheme only,
// so the two halves can run side by side.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/PopupMenu.h"
#include "Tavelo/ui/StationListModels.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Platform/image/Image.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/catalog/CatalogViewModel.h"
#include "Tavelo/catalog/CountryGrouping.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"
#include "Platform/text/Search.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/FavoritesListModel.h"
#include "Tavelo/model/ImageWork.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/ui/views/SwipeRowAdapter.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "tests/support/StandInModels.h"
#include "tests/support/LeakSuppressions.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <set>
#include <tuple>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>
#include <optional>
#include <string>

using namespace tavelo;

namespace {

void setDefault(const char* name, const char* value) {
    if (!std::getenv(name)) ::setenv(name, value, 1);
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
            f.codec = i == 1 ? "mp3" : "aac";
            f.bitrate = std::vector<std::int64_t>{320, 128, 64}[static_cast<std::size_t>(i % 3)];
            if (i == 2) {
                f.playable = false;
                f.source = "user";
            }
            list.push_back(f);
        }
        s.catalogStreams = list;
    }
    return s;
}

// The share of pixels whose colour differs by more than a hinting wobble; 1 when the sizes differ.
double differingShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    std::int64_t differing = 0;
    const auto rowBytes = static_cast<std::size_t>(x.width()) * sizeof(QRgb);
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        // Most rows are alike to the byte: compared whole, the pixel loop below
        // (slow in the unoptimised sanitizer build) runs only where they are not.
        if (std::memcmp(p, q, rowBytes) == 0) continue;
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
            if (d > 40) ++differing;
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}

// The views' animations run on a clock of this tool's own that only settle()
// moves, so each shot shows the same frame however busy the machine is.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    void step(qint64 ms) {
        now_ += ms;
        advance();
    }
    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
};
SteppedAnimationDriver* steppedAnimations = nullptr;

// Long enough for the views' transitions (0.2 s) to end; the naps let other
// threads' work arrive (a timer's wait on the wall clock is the caller's).
void settle() {
    for (int i = 0; i < 16; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (steppedAnimations) steppedAnimations->step(16);
        QThread::msleep(2);
    }
}

constexpr int kScreens = 88;

// The catalog for the Catalog tab's screens: the given stations, searched by
// name; a search can also stay pending (loading) or fail.
class StandInCatalog final : public StationSearchServiceProtocol {
public:
    enum class Mode { answer, pending, fail };
    explicit StandInCatalog(std::vector<Station> stations) : stations_(std::move(stations)) {}
    Mode mode = Mode::answer;
    // While set, the station count is not answered until it is.
    std::shared_ptr<rt::Promise<std::int64_t>> heldCount;
    std::set<std::string> codes{"DE", "FR", "AT", "US", "JP", "BR"};
    rt::Async<std::vector<Station>> search(std::string query, std::optional<std::string>, std::optional<std::string>,
                                           int limit, int offset) override {
        // As the real service: nothing without a catalog file.
        if (!std::filesystem::exists(catalogDatabaseURL())) co_return std::vector<Station>{};
        if (mode == Mode::pending) co_await rt::sleep(std::chrono::hours(1));
        if (mode == Mode::fail) throw std::runtime_error("The catalog could not be read.");
        std::vector<Station> found;
        for (const auto& s : stations_) {
            if (!query.empty() && !text::localizedStandardContains(s.name, query)) continue;
            found.push_back(s);
        }
        if (offset > 0) found.clear();
        if (static_cast<int>(found.size()) > limit) found.resize(static_cast<std::size_t>(limit));
        co_return found;
    }
    rt::Async<std::set<std::string>> availableCountryCodes() override {
        co_return std::filesystem::exists(catalogDatabaseURL()) ? codes : std::set<std::string>{};
    }
    rt::Async<std::optional<Station>> station(Uuid) override { co_return std::nullopt; }
    rt::Async<std::vector<CatalogStationStream>> catalogStreams(Uuid) override { co_return std::vector<CatalogStationStream>{}; }
    rt::Async<std::int64_t> totalStationCount() override {
        if (auto held = heldCount) co_return co_await held->future();
        co_return static_cast<std::int64_t>(stations_.size());
    }
    // A country's tags; the view model's default tags for the whole catalog.
    rt::Async<std::vector<CatalogTag>> availableTags(std::optional<std::string> country, int) override {
        std::vector<CatalogTag> tags;
        if (country) {
            for (const char* tag : {"Schlager", "Pop", "Rock", "News", "Klassik", "Jazz", "Hip-Hop", "Oldies", "Talk",
                                    "Electronic", "Dance", "Chillout"})
                tags.push_back(CatalogTag{text::lowercased(tag), tag, std::nullopt, 0});
        }
        co_return tags;
    }
    rt::Async<void> ensureOpen() override { co_return; }

private:
    std::vector<Station> stations_;
};

// Items below `root` in the visual tree (pop-ups live in the window's overlay).
void visualItems(QQuickItem* root, std::vector<QQuickItem*>& found) {
    for (QQuickItem* child : root->childItems()) {
        found.push_back(child);
        visualItems(child, found);
    }
}

// The visible item whose help text or object name is `name`.
QQuickItem* findItem(QQuickWindow& window, const QString& name) {
    std::vector<QQuickItem*> items;
    visualItems(window.contentItem(), items);
    for (QQuickItem* item : items)
        if ((item->property("tip").toString() == name || item->objectName() == name) && item->isVisible()) return item;
    return nullptr;
}

QPointF centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// The pointer as a person moves it: hover without buttons, and clicks.
void pointer(QQuickWindow& window, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, window.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

void clickAt(QQuickWindow& window, QPointF at) {
    pointer(window, QEvent::MouseMove, at);
    pointer(window, QEvent::MouseButtonPress, at);
    pointer(window, QEvent::MouseButtonRelease, at);
}

void key(QQuickWindow& window, int code) {
    QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &up);
}

}  // namespace

int main(int argc, char** argv) {
    // A private home: the settings and favorites written here are made up.
    const std::string home = test::usePrivateHome("tavelo-screens");
    if (home.empty()) return 1;
    // A tall offscreen screen, so the long settings menu shows whole.
    const std::string screenConfig = std::string(home) + "/screen.json";
    std::FILE* config = std::fopen(screenConfig.c_str(), "w");
    if (config) {
        std::fputs(R"({"screens":[{"name":"screen","x":0,"y":0,"width":1600,"height":2400,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})",
                   config);
        std::fclose(config);
    }
    setDefault("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).c_str());
    setDefault("QT_QUICK_BACKEND", "software");
    setDefault("QT_SCALE_FACTOR", "2");
    std::filesystem::path out = "build/screens";
    std::optional<std::filesystem::path> reference;
    std::vector<std::string> schemes{"light", "dark"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reference" && i + 1 < argc) {
            reference = argv[++i];
        } else if (arg == "--scheme" && i + 1 < argc) {
            const std::string scheme = argv[++i];
            if (scheme != "light" && scheme != "dark") {
                std::fprintf(stderr, "tavelo-screens: --scheme takes light or dark, not %s\n", scheme.c_str());
                return 2;
            }
            schemes = {scheme};
        } else {
            out = arg;
        }
    }
    std::filesystem::create_directories(out);

    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    rt::setMainQueue(queue);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::QtMainQueueDriver driver(queue);
    SteppedAnimationDriver animations;
    animations.install();
    steppedAnimations = &animations;

    test::StandInModels models;
    auto& settings = models.settings;
    auto favorites = models.favorites;
    auto player = models.player;

    // A song-history store in the private home, for the History tab.
    auto history = makeSongHistoryContainer(std::filesystem::path(home) / "history");
    DesktopShell::Options options;
    options.useTray = false;
    options.history = history;
    std::vector<Station> catalogStations;
    for (const char* name : {"Radio Paradise Main Mix", "Radio Eins", "Deutschlandfunk Kultur", "Radio Bob! Rock & Roll = Live",
                             "FluxFM", "Radio Nova — Paris", "Dead Radio (no stream)"}) {
        catalogStations.push_back(makeStation(name, std::string(name).find("no stream") != std::string::npos ? "" : "http://127.0.0.1:1/c"));
    }
    CatalogViewModel::Dependencies catalogDeps;
    auto standInCatalog = std::make_shared<StandInCatalog>(catalogStations);
    catalogDeps.searchService = standInCatalog;
    catalogDeps.userCountryCode = "DE";
    catalogDeps.settings = &settings;
    options.catalog = CatalogViewModel::create(std::move(catalogDeps));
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

    // Artwork from the cache's memory: a few made-up logos and one song cover.
    auto logo = [](int w, int h, QColor a, QColor b) {
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixelColor(x, y, (x / 16 + y / 16) % 2 ? a : b);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return ImageBytes(bytes.begin(), bytes.end());
    };
    const std::vector<QColor> colours{QColor(230, 90, 60), QColor(60, 140, 220), QColor(90, 180, 90)};
    std::vector<Station> withLogos = stations;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string url = "http://127.0.0.1:1/logo" + std::to_string(i) + ".png";
        ImageCache::shared().store(logo(96, 64, colours[i], colours[i].lighter(150)), url);
        withLogos[i].favicon = url;
    }
    ImageCache::shared().store(logo(120, 120, QColor(40, 40, 60), QColor(200, 160, 60)), "http://127.0.0.1:1/cover.png");
    // A logo only in the image cache's folder (as one fetched in an earlier run), and a file there that is no image.
    const std::string diskLogoURL = "http://127.0.0.1:1/disk-logo.png", notImageURL = "http://127.0.0.1:1/not-image.png";
    for (const auto& [url, bytes] : {std::pair{diskLogoURL, logo(128, 128, QColor(150, 80, 190), QColor(250, 210, 90))},
                                     std::pair{notImageURL, ImageBytes{'<', 'h', 't', 'm', 'l', '>'}}}) {
        const auto file = ImageCache::shared().diskFileURL(url);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    int written = 0;
    auto shotOf = [&](QQuickWindow& window, const std::string& view, const std::string& state,
                      const std::string& scheme, std::function<void(QImage&)> over = {}) {
        settle();
        // Logos and artwork decode on the image workers: on busy cores one settle
        // did not see a row's logo arrive.
        finishImageWork();
        settle();
        // The content's spring outlasts one settle: shots show where it ends.
        if (QQuickItem* content = findItem(window, QStringLiteral("content"))) {
            while (content->property("moving").toBool()) settle();
        }
        QImage image = window.grabWindow();
        if (over) over(image);
        const auto file = out / (view + "-" + state + "-" + scheme + ".png");
        if (image.width() != 2 * window.width() || image.height() != 2 * window.height()) {
            std::fprintf(stderr, "tavelo-screens: %s is not at scale 2\n", file.c_str());
            return;
        }
        if (image.isNull() || !image.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "tavelo-screens: could not write %s\n", file.c_str());
            return;
        }
        ++written;
        std::printf("%s %dx%d\n", file.c_str(), image.width(), image.height());
    };
    auto shot = [&](const std::string& view, const std::string& state, const std::string& scheme,
                    std::function<void(QImage&)> over = {}) { shotOf(window, view, state, scheme, std::move(over)); };

    for (const std::string& scheme : schemes) {
        QApplication::setPalette(scheme == "dark" ? ui::darkPalette() : QApplication::style()->standardPalette());
        shell.applyPalette();
        settings.set("recentStationsEnabled", false);
        settings.set("songHistoryEnabled", true);
        favorites->setFavorites({});
        player->setCurrentStation(std::nullopt);
        shell.controller().model().selectTab(MacPanelTab::favorites);
        shot("panel", "empty", scheme);

        favorites->setFavorites(withLogos);
        shot("panel", "favorites", scheme);

        player->setCurrentStation(withLogos[0]);
        player->assignPlaybackPhase(PlaybackPhase::playing);
        player->setAlbumArtworkURL(std::string("http://127.0.0.1:1/cover.png"));
        player->setNowPlayingArtist(std::string("Khruangbin"));
        player->setNowPlayingTitle(std::string("Maria También (a very long song title that fades)"));
        shot("panel", "playing", scheme);

        player->setCurrentStation(makeStation("A station not in the favorites", "http://127.0.0.1:1/other"));
        player->assignPlaybackPhase(PlaybackPhase::buffering);
        shot("panel", "buffering", scheme);

        player->setCurrentStation(withLogos[0]);
        shell.controller().model().setEditMode(true);
        shot("panel", "editmode", scheme);
        shell.controller().model().setEditMode(false);

        // A favorite swiped open to the left ("Delete"), then another to the right ("Edit").
        for (const auto& [row, dx, state] : {std::tuple{1, -100.0, "swipe-delete"}, std::tuple{2, 100.0, "swipe-edit"}}) {
            auto* swipe = qobject_cast<SwipeRowAdapter*>(shell.favoritesList().swipeRow(row));
            if (!swipe) continue;
            swipe->dragChanged(dx);
            swipe->dragEnded(dx);
            settle();
            shot("panel", state, scheme);
            swipe->close();
            settle();
        }

        settings.set("recentStationsEnabled", true);
        // The Recent tab: empty, then the stations played last, the current one tinted.
        auto& recent = RecentStationsStore::shared();
        auto forgetRecent = [&recent] {
            while (!recent.stations().empty()) recent.remove(recent.stations().front().id);
        };
        forgetRecent();
        shell.controller().model().selectTab(MacPanelTab::recent);
        shot("recent", "empty", scheme);
        for (std::size_t i : {5, 3, 1, 0}) recent.record(withLogos[i]);
        shot("recent", "list", scheme);
        forgetRecent();
        shell.controller().model().selectTab(MacPanelTab::favorites);
        // An empty history in both schemes: the songs the light pass records below
        // carry times of day, which a reference cannot hold.
        history->mainContext().prune(std::chrono::system_clock::now() + std::chrono::hours(48));
        settle();
        shell.controller().model().selectTab(MacPanelTab::history);
        for (int i = 0; i < 4; ++i) settle();
        shot("panel", "fourtabs", scheme);
        shell.controller().model().selectTab(MacPanelTab::favorites);
        shell.controller().model().toggleNewStationEditor();
        shot("panel", "editor", scheme);
        shell.controller().model().closeEditor();
        settle();
        // A favorite with four stream rows, its volume lowered, recognition on and a warm-up.
        shell.controller().model().beginEditing(withLogos[0]);
        settle();
        {
            EditFavoriteSheet& editor = shell.editor();
            editor.setStreamURL(1, QStringLiteral("http://127.0.0.1:1/backup.aac"));
            editor.addStreamURL();
            editor.setStreamURL(3, QStringLiteral("http://127.0.0.1:1/low.mp3"));
            editor.setVolumePercent(55);
            editor.setAutoShazam(true);
            editor.setWarmupAttempts(3);
            // The logo preview waits for typing to pause before it loads.
            for (int i = 0; i < 300 && editor.logoSource().isEmpty(); ++i) {
                settle();
                QThread::msleep(5);
            }
        }
        shot("panel", "editor-streams", scheme);
        // Its advanced settings, scrolled to: the toggles, one on.
        if (QQuickItem* area = findItem(shell.window(), QStringLiteral("editorAutoShazam"))) {
            while (area && !area->inherits("QQuickFlickable")) area = area->parentItem();
            if (area) area->setProperty("contentY", area->property("contentHeight").toDouble() - area->height());
            settle();
            shot("panel", "editor-advanced", scheme);
        }
        shell.editor().cancel();
        settle();
        // A catalog favorite: its chosen stream read-only, below it a stream of the
        // user's that was redirected and may not play.
        {
            shell.controller().model().beginEditing(test::catalogFavorite());
            settle();
            shot("panel", "editor-catalog", scheme);
            shell.editor().cancel();
            settle();
        }

        // An existing manual station as opened; then its logo field names a logo
        // the image cache holds on disk, then a file there that is no image.
        shell.controller().model().beginEditing(withLogos[5]);
        settle();
        shot("panel", "editor-manual", scheme);
        {
            EditFavoriteSheet& editor = shell.editor();
            auto waitForLogo = [&](bool shown) {
                for (int i = 0; i < 300 && editor.logoSource().isEmpty() == shown; ++i) settle();
            };
            editor.setFaviconURL(QString::fromStdString(diskLogoURL));
            waitForLogo(true);
            shot("panel", "editor-logo-loaded", scheme);
            editor.setFaviconURL(QString::fromStdString(notImageURL));
            waitForLogo(false);
            shot("panel", "editor-logo-placeholder", scheme);
            // A local file for a logo: the field says only web addresses are taken.
            editor.setFaviconURL(QStringLiteral("file:///home/me/logo.png"));
            settle();
            shot("panel", "editor-logo-file", scheme);
            editor.cancel();
            settle();
        }

        // The restore window before a restore, while one runs (the catalog it
        // asks does not answer until released), and after one that failed.
        {
            Backup backup;
            backup.date = "2026-01-01T00:00:00Z";
            backup.deviceType = "ios";
            StationBackup kept;
            kept.id = Uuid::random();
            kept.name = "Restored Station";
            kept.streamURL = "http://127.0.0.1:1/restored";
            backup.stations.push_back(kept);
            RestoreCoordinator::shared().pendingData = BackupService::fileOf(backup);
        }
        if (!std::filesystem::exists(catalogDatabaseURL())) {
            std::filesystem::create_directories(catalogDatabaseURL().parent_path());
            std::ofstream(catalogDatabaseURL()).put('\0');
        }
        auto restoreCatalog = std::make_shared<StandInCatalog>(std::vector<Station>{});
        restoreCatalog->heldCount = std::make_shared<rt::Promise<std::int64_t>>();
        models.restoreCatalog = restoreCatalog;
        shell.restoreWindow().open(&window);
        if (auto* restore = qobject_cast<QQuickWindow*>(shell.restoreWindow().window())) {
            shotOf(*restore, "restore", "idle", scheme);
            shell.restoreWindow().restore();
            shotOf(*restore, "restore", "running", scheme);
            if (!shell.restoreWindow().running()) std::fprintf(stderr, "tavelo-screens: the restore did not wait\n");
            // Released, it succeeds and the window closes.
            restoreCatalog->heldCount->set(0);
            for (int i = 0; i < 200 && (shell.restoreWindow().running() || restore->isVisible()); ++i) settle();
        }
        models.restoreCatalog = nullptr;
        favorites->setFavorites(withLogos);
        RestoreCoordinator::shared().pendingData = std::vector<std::uint8_t>{'n', 'o', 't'};
        shell.restoreWindow().open(&window);
        if (auto* restore = qobject_cast<QQuickWindow*>(shell.restoreWindow().window())) {
            shell.restoreWindow().restore();
            for (int i = 0; i < 200 && shell.restoreWindow().running(); ++i) settle();
            shotOf(*restore, "restore", "failed", scheme);
            shell.restoreWindow().cancel();
            settle();
        }

        // The History tab: empty, then songs of three days (Refresh reloads),
        // a search, and both filter popovers.
        history->mainContext().prune(std::chrono::system_clock::now() + std::chrono::hours(48));
        shell.controller().model().selectTab(MacPanelTab::history);
        for (int i = 0; i < 4; ++i) settle();
        shot("history", "empty", scheme);
        const auto now = std::chrono::system_clock::now();
        const std::vector<std::array<const char*, 3>> songs{
            {"Maria También", "Khruangbin", "Radio Paradise Main Mix"},
            {"Crème Brûlée (Live at the Olympia, 1971 — Remastered)", "Ångström Élan", "FIP"},
            {"Группа крови", "Кино", "SomaFM Groove Salad"},
            {"Maria También", "Khruangbin", "Radio Paradise Main Mix"},
            {"東京の夜", "宇多田ヒカル", "KEXP 90.3 FM Seattle"},
            {"Straße der Liebe", "Die Ärzte", "FIP"},
            {"Love Will Tear Us Apart", "Joy Division", "BBC Radio 6 Music"},
        };
        for (std::size_t i = 0; i < songs.size(); ++i) {
            SongHistoryEntry e;
            e.title = songs[i][0];
            e.artist = songs[i][1];
            e.stationName = songs[i][2];
            e.timestamp = now - std::chrono::minutes(20 * i) - std::chrono::hours(i < 3 ? 0 : i < 5 ? 24 : 72);
            e.shazamed = i == 1;
            e.fromWatch = i == 2;
            e.shazamURL = i == 1 ? std::optional<std::string>("https://www.shazam.com/track/1") : std::nullopt;
            if (i == 4) e.thumbnail = logo(48, 48, QColor(40, 40, 60), QColor(200, 160, 60));
            history->mainContext().insert(e);
        }
        rt::NotificationCenter::shared().post(notification::historyRefreshRequested);
        for (int i = 0; i < 4; ++i) settle();
        shot("history", "loaded", scheme);
        if (QQuickItem* search = findItem(window, QStringLiteral("historySearch"))) {
            search->setProperty("text", QStringLiteral("maria"));
            QMetaObject::invokeMethod(search, "textEdited");
            for (int i = 0; i < 6; ++i) settle();
            QThread::msleep(350);
            for (int i = 0; i < 4; ++i) settle();
            shot("history", "filtered", scheme);
            search->setProperty("text", QString());
            QMetaObject::invokeMethod(search, "textEdited");
            QThread::msleep(350);
            for (int i = 0; i < 4; ++i) settle();
        }
        for (const char* name : {"dayFilter", "stationFilter"}) {
            if (QQuickItem* button = findItem(window, QString::fromLatin1(name))) {
                clickAt(window, centreOf(button));
                for (int i = 0; i < 3; ++i) settle();
                shot("history", std::string(name) == "dayFilter" ? "days" : "stations", scheme);
                // A press outside closes it (as Esc does with the focus in it).
                clickAt(window, QPointF(window.width() / 2.0, 12));
                settle();
            }
        }
        shell.controller().model().selectTab(MacPanelTab::favorites);

        // The Catalog tab: preparing (no file, nothing listed), the first-run
        // prompt (the catalog lacks the user's country), the remembered
        // country's stations, a search, the empty prompt, a search loading and
        // one failing, the country picker and a continent opened in it.
        CatalogViewModel& catalog = shell.catalog();
        auto typeSearch = [&](const QString& text) {
            if (QQuickItem* search = findItem(window, QStringLiteral("catalogSearch"))) {
                search->setProperty("text", text);
                QMetaObject::invokeMethod(search, "textEdited");
            }
            for (int i = 0; i < 6; ++i) settle();
        };
        std::filesystem::remove(catalogDatabaseURL());
        catalog.selectCountry(std::nullopt);
        catalog.setSearchText(std::string());
        catalog.searchTextChanged("");
        shell.controller().model().selectTab(MacPanelTab::catalog);
        for (int i = 0; i < 4; ++i) settle();
        shot("catalog", "preparing", scheme);
        std::filesystem::create_directories(catalogDatabaseURL().parent_path());
        std::ofstream(catalogDatabaseURL()).put('\0');
        standInCatalog->codes = {"FR", "AT", "CH", "IT", "ES", "NL", "BE", "PT"};
        catalog.setLastChosenCountry(std::string());
        catalog.loadAvailableCountryCodes();
        shell.controller().model().selectTab(MacPanelTab::favorites);
        settle();
        shell.controller().model().selectTab(MacPanelTab::catalog);
        for (int i = 0; i < 4; ++i) settle();
        shot("catalog", "prompt", scheme);
        standInCatalog->codes = {"DE", "FR", "AT", "US", "JP", "BR"};
        catalog.loadAvailableCountryCodes();
        for (int i = 0; i < 4; ++i) settle();
        shot("catalog", "country", scheme);
        typeSearch(QStringLiteral("radio"));
        shot("catalog", "results", scheme);
        typeSearch(QString());
        catalog.selectCountry(std::nullopt);
        for (int i = 0; i < 2; ++i) settle();
        shot("catalog", "empty", scheme);
        standInCatalog->mode = StandInCatalog::Mode::pending;
        typeSearch(QStringLiteral("jazz"));
        shot("catalog", "loading", scheme);
        standInCatalog->mode = StandInCatalog::Mode::fail;
        typeSearch(QStringLiteral("jazz fm"));
        shot("catalog", "failed", scheme);
        standInCatalog->mode = StandInCatalog::Mode::answer;
        typeSearch(QString());
        catalog.selectCountry(std::string("DE"));
        for (int i = 0; i < 4; ++i) settle();
        if (QQuickItem* button = findItem(window, QStringLiteral("countryButton"))) {
            clickAt(window, centreOf(button));
            for (int i = 0; i < 3; ++i) settle();
            shot("catalog", "picker", scheme);
            const auto continents = CountryGrouping::continents(standInCatalog->codes);
            if (QQuickItem* europe = findItem(window, QString::fromStdString("pickerRow-" + continents.front().name))) {
                clickAt(window, centreOf(europe));
                for (int i = 0; i < 3; ++i) settle();
            }
            shot("catalog", "continent", scheme);
            key(window, Qt::Key_Escape);
            settle();
        }
        shell.controller().model().selectTab(MacPanelTab::favorites);

        // What a person sees while using the panel: the popovers, a row's
        // menu, the hover plates and the tooltips.
        player->assignPlaybackPhase(PlaybackPhase::playing);
        player->setShazamWebURL(std::string("https://www.shazam.com/track/1"));
        settle();
        const QPointF away(-20, -20);
        if (QQuickItem* volume = findItem(window, QStringLiteral("Volume"))) {
            clickAt(window, centreOf(volume));
            shot("panel", "volume", scheme);
            key(window, Qt::Key_Escape);
        }
        if (QQuickItem* artwork = findItem(window, QStringLiteral("barArtwork"))) {
            clickAt(window, centreOf(artwork));
            shot("panel", "artwork", scheme);
            key(window, Qt::Key_Escape);
        }
        pointer(window, QEvent::MouseMove, away);
        if (QQuickItem* list = findItem(window, QStringLiteral("favoritesList"))) {
            // The Menu key on the second row: its menu opens under it, the row shows its ring.
            window.requestActivate();
            settle();
            list->setProperty("currentIndex", 1);
            list->forceActiveFocus();
            key(window, Qt::Key_Menu);
            settle();
            QWidget* menu = QApplication::activePopupWidget();
            shot("panel", "rowmenu", scheme, [&](QImage& image) {
                if (!menu) return;
                // Offscreen has no pointer to open at: the menu goes where the row asks, under it.
                const QPointF under = list->mapToScene(QPointF(14, 2 * 56));
                const double scale = static_cast<double>(image.width()) / window.width();
                QImage grabbed = menu->grab().toImage();
                grabbed.setDevicePixelRatio(1);
                QPainter painter(&image);
                painter.drawImage(under * scale, grabbed);
            });
            if (menu) menu->close();
            pointer(window, QEvent::MouseMove, away);
            settle();
            // The name the third row cuts, whole in its tooltip, after the pointer rests.
            pointer(window, QEvent::MouseMove, list->mapToScene(QPointF(list->width() / 2, 2 * 56 + 28)));
            // Its delay is a timer on the wall clock, not the stepped one.
            settle();
            QThread::msleep(QGuiApplication::styleHints()->mousePressAndHoldInterval());
            for (int i = 0; i < 8; ++i) settle();
            shot("panel", "tooltip", scheme);
            pointer(window, QEvent::MouseMove, away);
        }
        if (QQuickItem* add = findItem(window, QStringLiteral("Add Stream"))) {
            pointer(window, QEvent::MouseMove, centreOf(add));
            shot("panel", "hover", scheme);
            pointer(window, QEvent::MouseMove, away);
        }
        shell.controller().model().setEditMode(true);
        settle();
        if (QQuickItem* list = findItem(window, QStringLiteral("favoritesList"))) {
            // Over the down arrow of the first row.
            pointer(window, QEvent::MouseMove, list->mapToScene(QPointF(list->width() - 8 - 12 - 12, 28 + 9)));
            shot("panel", "hoverarrow", scheme);
            pointer(window, QEvent::MouseMove, away);
        }
        shell.controller().model().setEditMode(false);
        player->setShazamWebURL(std::nullopt);

        // The pop-up menus, as the panel builds them.
        auto menuShot = [&](const std::string& state, const ui::MenuTree& tree) {
            auto menu = ui::PopupMenu::build(tree, scheme == "dark");
            menu->adjustSize();
            const QImage image = menu->grab().toImage();
            const auto file = out / ("menu-" + state + "-" + scheme + ".png");
            const bool doubled = image.width() == 2 * menu->width() && image.height() == 2 * menu->height();
            if (doubled && image.save(QString::fromStdString(file.string()))) {
                ++written;
                std::printf("%s %dx%d\n", file.c_str(), image.width(), image.height());
            }
        };
        settings.set("songHistoryLastPruneRetentionDays", std::int64_t(365));
        settings.set("songHistoryRetentionDays", std::int64_t(30));
        auto facts = shell.controller().menuFacts();
        facts.spotifyInstalled = true;
        menuShot("settings", shell.controller().settingsMenu().build(facts));
        settings.set("songHistoryLastPruneRetentionDays", std::int64_t(0));
        menuShot("streams", streamMenu(*withLogos[0].catalogStreams, [](const FavoriteStationStream&) {}));
        menuShot("row", shell.controller().model().favoriteContextMenu(withLogos[1]));
    }
    // The settings writer may still be replacing its file in the private home:
    // let it finish, or the home is removed under it.
    settings.flush();
    std::error_code removeError;
    std::filesystem::remove_all(home, removeError);
    if (removeError) std::fprintf(stderr, "cannot remove %s: %s\n", home.c_str(), removeError.message().c_str());
    std::printf("%d screens written\n", written);
    int differing = 0;
    if (reference) {
        for (const auto& entry : std::filesystem::directory_iterator(*reference)) {
            if (entry.path().extension() != ".png") continue;
            const std::string name = entry.path().stem().string();
            const bool ofThisRun = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
                return name.ends_with("-" + scheme);
            });
            if (!ofThisRun) continue;
            const QImage expected(QString::fromStdString(entry.path().string()));
            const QImage rendered(QString::fromStdString((out / entry.path().filename()).string()));
            const double share = differingShare(expected, rendered);
            // Half a percent: a few glyph edges, never a moved or missing control.
            if (share > 0.005) {
                ++differing;
                std::printf("%s differs from its reference in %.2f%% of its pixels\n", entry.path().filename().c_str(),
                            share * 100);
            }
        }
    }
    const int expected = kScreens / 2 * static_cast<int>(schemes.size());
    return written == expected && differing == 0 ? 0 : 1;
}
