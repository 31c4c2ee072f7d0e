// The Catalog tab as the program shows it, over a catalog file the real search
// service reads: the first-run prompt, the country picker by keyboard and by
// mouse, the tag shelf's chevrons.

#include "Tavelo/shell/views/DesktopShell.h"

#include "BuildConfig.h"

#include "Tavelo/catalog/CatalogPresentation.h"
#include "Tavelo/catalog/CatalogSearchService.h"
#include "Tavelo/catalog/CatalogUpdater.h"
#include "Tavelo/catalog/CatalogViewModel.h"
#include "Tavelo/catalog/CountryGrouping.h"
#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PanelWindow.h"
#include "Contrast.h"
#include "ListKeys.h"
#include "ShellViewTestSupport.h"
#include "Tavelo/catalog/views/CatalogListModel.h"
#include "Tavelo/ui/views/Appearance.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/ui/UrlOpener.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Platform/store/Database.h"
#include "ShownPanel.h"
#include "tests/support/CatalogFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ImageServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/StandInModels.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace tavelo {
namespace {

using test::settle;
using test::settleUntil;

std::vector<QQuickItem*> visualChildren(QQuickItem* root) {
    std::vector<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        found.push_back(child);
        for (QQuickItem* deeper : visualChildren(child)) found.push_back(deeper);
    }
    return found;
}

class CatalogView : public ::testing::Test, protected test::StandInModels {
protected:
    CatalogView() { test::shellViewApplication(); }
    // The program's panel over a catalog of these stations, for a user in `region`, on the Catalog tab.
    // With `damaged` one page of the station rows is garbage before anything reads the file.
    void start(const std::vector<catalog::CatalogSourceStation>& stations, std::optional<std::string> region,
               bool damaged = false) {
        test::CatalogFixture::write(catalogDatabaseURL(), stations);
        if (damaged) ASSERT_TRUE(test::CatalogFixture::damageLeafPage(catalogDatabaseURL(), "catalog_content"));
        showCatalogTab(region);
    }
    // The panel on the Catalog tab, over the catalog file in place, for a user in `region`.
    void showCatalogTab(std::optional<std::string> region) {
        settings.remove("catalogLastCountry");  // the settings outlive a test
        openPanel(std::move(region));
    }
    // The panel on the Catalog tab, with a catalog view model of its own (as at a start of the program).
    void openPanel(std::optional<std::string> region) {
        makePanel(std::move(region));
        shell->controller().model().selectTab(MacPanelTab::catalog);
        settle();
    }
    // The panel shown on its first tab, its catalog over `searchService` (the real one when none).
    void makePanel(std::optional<std::string> region) {
        CatalogViewModel::Dependencies deps;
        deps.searchService = searchService ? searchService : std::make_shared<CatalogSearchService>();
        deps.userCountryCode = std::move(region);
        deps.settings = &settings;
        DesktopShell::Options options;
        options.useTray = false;
        options.opener = opener;
        options.dialogs = dialogs;
        options.catalog = CatalogViewModel::create(std::move(deps));
        shell = std::make_unique<DesktopShell>(favorites, player, settings, options);
        shell->showPanel();
        shell->window().requestActivate();
        settle();
    }
    // Stations in three countries, none of them the user's.
    void startAbroad() {
        start({test::CatalogFixture::station(1, "Jazz Welle", "DE"), test::CatalogFixture::station(2, "Rock Welle", "DE"),
               test::CatalogFixture::station(3, "Radio Paris", "FR"),
               test::CatalogFixture::station(4, "Wiener Welle", "AT")},
              "US");
    }
    // The settings outlive the test: the next panel opens on the Favorites tab again.
    ~CatalogView() override {
        if (shell) shell->controller().model().selectTab(MacPanelTab::favorites);
        settings.remove("catalogLastCountry");
        settings.remove("catalogSearchable");
        settle();
        // Closed menus and this window go now, so the next test's window takes the focus.
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }

    CatalogViewModel& vm() { return shell->catalog(); }
    QQuickItem* item(const QString& name) {
        for (QQuickItem* found : visualChildren(shell->window().contentItem()))
            if (found->objectName() == name && found->isVisible()) return found;
        return nullptr;
    }
    // The popover hangs from the country button.
    QObject* picker() {
        QQuickItem* button = item(QStringLiteral("countryButton"));
        return button ? button->findChild<QObject*>(QStringLiteral("countryPicker")) : nullptr;
    }
    bool pickerOpen() { return picker() && picker()->property("visible").toBool(); }
    void press(int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&shell->window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&shell->window(), &up);
        settle();
    }
    void type(const std::string& text) {
        for (const char ch : text) QTest::keyClick(&shell->window(), ch);
        settle();
    }
    void click(QQuickItem* target) {
        ASSERT_TRUE(target);
        QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        settle();
    }
    // The tag strip has stopped gliding and each chevron has wholly faded in or out. The
    // 0.2 s animations run on the frame clock, which a busy machine slows down.
    // Two frames drawn first: the strip lays out what changed before the first of them.
    bool shelfSettles() {
        int frames = 0;
        const auto counting = QObject::connect(&shell->window(), &QQuickWindow::frameSwapped, [&] { ++frames; });
        const bool settled = settleUntil([&] {
            if (frames < 2) {
                shell->window().update();
                return false;
            }
            QQuickItem* strip = item(QStringLiteral("tagStrip"));
            if (!strip || strip->property("gliding").toBool() || strip->property("moving").toBool()) return false;
            for (const char* name : {"shelfLeft", "shelfRight"}) {
                QQuickItem* chevron = item(QString::fromLatin1(name));
                if (chevron && chevron->opacity() != (chevron->property("shown").toBool() ? 1.0 : 0.0)) return false;
            }
            return true;
        });
        QObject::disconnect(counting);
        return settled;
    }
    QString focused() {
        QQuickItem* f = shell->window().activeFocusItem();
        return f ? f->objectName() : QString();
    }
    // The names the result list shows, once the search has settled.
    std::set<std::string> listed() {
        std::set<std::string> names;
        for (const auto& s : vm().stations()) names.insert(s.name);
        return names;
    }
    bool listedSoon(const std::set<std::string>& want) {
        return settleUntil([&] { return listed() == want && !vm().isLoading(); });
    }
    // The result list's model once `text`, typed into the search field, lists
    // `want`; none when it never does.
    CatalogListModel* searchFor(const std::string& text, const std::set<std::string>& want) {
        if (!settleUntil([&] { return item(QStringLiteral("catalogSearch")) != nullptr; })) return nullptr;
        item(QStringLiteral("catalogSearch"))->forceActiveFocus();
        type(text);
        if (!listedSoon(want)) return nullptr;
        return qobject_cast<CatalogListModel*>(item(QStringLiteral("catalogList"))->property("model").value<QObject*>());
    }

    // Links the tab opens (a stream report), recorded instead of handed to the desktop.
    struct RecordingOpener final : ui::UrlOpener {
        bool open(const std::string& url) override {
            opened.push_back(url);
            return true;
        }
        std::vector<std::string> opened;
    };
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ui::FileDialogs> dialogs;  // the desktop's when none
    std::shared_ptr<StationSearchServiceProtocol> searchService;
    std::unique_ptr<DesktopShell> shell;
};

// A left-button drag of the item by `dx` from its centre, in small steps as a hand moves.
void dragBy(QWindow& window, QQuickItem* row, int dx) {
    const QPoint from = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(&window, from + QPoint(dx * i / 12, 0));
        settle();
    }
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    settle();
}

// The pop-up menu on screen, if any.
QMenu* openMenu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

QString nameOf(const char* code) { return QString::fromStdString(catalogview::regionDisplayName(code)); }

// The real search service with the catalog's country list held back until released, as the
// first read of a large catalog keeps it seconds away.
class HeldCountryList final : public StationSearchServiceProtocol {
public:
    explicit HeldCountryList(std::shared_ptr<StationSearchServiceProtocol> inner) : inner_(std::move(inner)) {}
    void release() { gate_.set(true); }

    rt::Async<std::vector<Station>> search(std::string query, std::optional<std::string> countryCode,
                                           std::optional<std::string> tag, int limit, int offset) override {
        return inner_->search(std::move(query), std::move(countryCode), std::move(tag), limit, offset);
    }
    rt::Async<std::set<std::string>> availableCountryCodes() override {
        co_await gate_.future();
        co_return co_await inner_->availableCountryCodes();
    }
    rt::Async<std::optional<Station>> station(Uuid uuid) override { return inner_->station(uuid); }
    rt::Async<std::vector<CatalogStationStream>> catalogStreams(Uuid uuid) override { return inner_->catalogStreams(uuid); }
    rt::Async<std::int64_t> totalStationCount() override { return inner_->totalStationCount(); }
    rt::Async<std::vector<CatalogTag>> availableTags(std::optional<std::string> countryCode, int limit) override {
        return inner_->availableTags(std::move(countryCode), limit);
    }
    rt::Async<void> ensureOpen() override { return inner_->ensureOpen(); }

private:
    std::shared_ptr<StationSearchServiceProtocol> inner_;
    rt::Promise<bool> gate_;
};

// The tab's first open draws the page it keeps from its first frame (a neutral wait before
// it at most): never the search page the first-run prompt then replaces, where a click or
// a key would be lost. For a user whose country has no catalog and one whose country has.
TEST_F(CatalogView, TheFirstOpenDrawsOnlyThePageItKeeps) {
    struct Case {
        std::optional<std::string> region;
        std::string page;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, "catalogPrompt"}, {"DE", "catalogSearch"}}) {
        SCOPED_TRACE(c.region.value_or("no region"));
        test::CatalogFixture::write(catalogDatabaseURL(), {test::CatalogFixture::station(1, "Jazz Welle", "DE"),
                                                           test::CatalogFixture::station(2, "Radio Paris", "FR")});
        settings.remove("catalogLastCountry");
        auto held = std::make_shared<HeldCountryList>(std::make_shared<CatalogSearchService>());
        searchService = held;
        makePanel(c.region);
        // The page of each frame, once per change; held by the connection, which the window outlives.
        auto frames = std::make_shared<std::vector<std::string>>();
        auto& drawn = *frames;
        QObject::connect(&shell->window(), &QQuickWindow::frameSwapped, &shell->window(), [this, frames] {
            std::string page = "none";
            for (const char* name : {"catalogPreparing", "catalogDeciding", "catalogPrompt", "catalogSearch"})
                if (item(QString::fromLatin1(name))) page = name;
            if (frames->empty() || frames->back() != page) frames->push_back(page);
        });
        shell->controller().model().selectTab(MacPanelTab::catalog);
        ASSERT_TRUE(settleUntil([&] { return !drawn.empty() && drawn.back() != "none"; }));
        held->release();
        ASSERT_TRUE(settleUntil([&] {
            return vm().availableCountryCodes() && !vm().isLoading() && !drawn.empty() && drawn.back() == c.page;
        })) << ::testing::PrintToString(drawn);
        settle();
        std::vector<std::string> pages = drawn;
        if (pages.front() == "catalogDeciding") pages.erase(pages.begin());
        EXPECT_EQ(pages, std::vector<std::string>{c.page}) << ::testing::PrintToString(drawn);
        shell->controller().model().selectTab(MacPanelTab::favorites);
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
}

// With no catalog to be had, the tab says so, and why, rather than preparing without end:
// no source set is not a failed download.
TEST_F(CatalogView, NoCatalogToBeHadIsSaidWithItsReason) {
    start({}, "US");
    std::filesystem::remove(catalogDatabaseURL());
    settings.remove(CatalogUpdater::kEndpointKey);
    const auto lines = [&] {
        QStringList texts;
        QQuickItem* preparing = item(QStringLiteral("catalogPreparing"));
        if (!preparing) return texts;
        for (QQuickItem* child : visualChildren(preparing))
            if (child->isVisible() && !child->property("text").toString().isEmpty()) texts << child->property("text").toString();
        return texts.mid(std::max<qsizetype>(0, texts.size() - 2));  // the title and its line, after any symbol
    };
    const auto spins = [&] {
        for (QQuickItem* child : visualChildren(shell->window().contentItem()))
            if (child->inherits("QQuickBusyIndicator") && child->isVisible() && child->property("running").toBool())
                return true;
        return false;
    };
    CatalogUpdater::Options options;
    options.settings = &settings;
    options.clearImageCache = [] {};

    // No endpoint: nothing is tried; the tab names what is missing and where to read how to set it.
    auto idle = CatalogUpdater::create(options);
    ASSERT_TRUE(idle->endpoint().empty());
    idle->scheduleCheck();
    settle();
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Catalog Unavailable"),
                                    QStringLiteral("No station catalog source is set. The README's \u201cWhere the "
                                                   "station catalog comes from\u201d tells how to set one.")}));
    EXPECT_FALSE(spins());

    // An endpoint whose download fails: the download message.
    test::LoopbackHttpServer server;
    server.route("/radio/catalog/release.json", test::LoopbackHttpServer::Reply::status(500));
    options.endpoint = server.httpsURL("/radio/catalog/");
    options.trustedCAFile = server.caFile().string();
    auto failing = CatalogUpdater::create(options);
    bool ran = false;
    rt::Task run = [](std::shared_ptr<CatalogUpdater> updater, bool* ran) -> rt::Task {
        co_await updater->update();
        *ran = true;
    }(failing, &ran);
    ASSERT_TRUE(settleUntil([&] { return ran && !CatalogUpdaterStatus::shared().isUpdating(); }));
    settle();
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Catalog Unavailable"),
                                    QStringLiteral("The station catalog could not be downloaded.")}));
    EXPECT_FALSE(spins());
    EXPECT_EQ(server.requestsFor("/radio/catalog/release.json").size(), 1u);

    CatalogUpdaterStatus::shared().setUnavailable(CatalogUnavailability::none);  // a run that worked, or one under way
    settle();
    EXPECT_EQ(lines(), QStringList{QStringLiteral("Preparing catalog…")});
    EXPECT_TRUE(spins());
}

// A search over a damaged page of the catalog: "Search Unavailable", not "No streams found".
TEST_F(CatalogView, ASearchThatCannotReadTheCatalogSaysSo) {
    std::vector<catalog::CatalogSourceStation> stations;
    for (int i = 1; i <= 1500; ++i) stations.push_back(test::CatalogFixture::station(i, "Welle " + std::to_string(i)));
    start(stations, "DE", true);
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("catalogSearch")) != nullptr; }));
    item(QStringLiteral("catalogSearch"))->forceActiveFocus();
    type("welle");
    ASSERT_TRUE(settleUntil([&] { return !vm().isLoading() && vm().errorMessage(); }));
    EXPECT_TRUE(vm().stations().empty());
    QQuickItem* failed = item(QStringLiteral("catalogFailed"));
    ASSERT_TRUE(failed);
    QStringList texts;
    for (QQuickItem* child : visualChildren(failed))
        if (child->isVisible() && !child->property("text").toString().isEmpty()) texts << child->property("text").toString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Search Unavailable"))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("The station catalog could not be read."))) << texts.join(" | ").toStdString();
    EXPECT_FALSE(item(QStringLiteral("catalogNoResults")));
}

// The result rows: the station's logo, a drag that never plays, a swipe to the left
// that reveals the orange Report, which mails the report, and a click on an open
// row's content that plays it and leaves the row open.
TEST_F(CatalogView, RowsShowTheLogoSwipeOpenOnReportAndADragNeverPlays) {
    PlaybackController::registerAudioPlayer(engine);
    PlaybackController::registerPlayerViewModel(player);
    // Both playable: a stream the catalog's check passed.
    const auto playable = [](int index, const std::string& name) {
        auto s = test::CatalogFixture::station(index, name, "DE");
        catalog::CatalogSourceStream stream;
        stream.streamURL = "http://127.0.0.1:1/" + std::to_string(index);
        stream.isPrimary = true;
        stream.playable = 1;
        s.streams = {stream};
        return s;
    };
    auto withLogo = playable(1, "Logo Welle");
    withLogo.logo = "http://127.0.0.1:1/logo-welle.png";
    std::filesystem::create_directories(ImageCache::shared().diskFolder());
    ASSERT_TRUE(foundation::writeFileAtomically(ImageCache::shared().diskFileURL(withLogo.logo), test::pngOf(64, 64)));
    start({withLogo, playable(2, "Rock & Roll Welle")}, "DE");
    auto* model = searchFor("welle", {"Logo Welle", "Rock & Roll Welle"});
    ASSERT_TRUE(model);
    const auto artwork = [&](int row) { return model->index(row).data(CatalogListModel::ArtworkRole).toString(); };
    const int logoRow = vm().stations()[0].name == "Logo Welle" ? 0 : 1;
    EXPECT_TRUE(settleUntil([&] { return !artwork(logoRow).isEmpty(); })) << "the logo never showed";
    EXPECT_TRUE(artwork(1 - logoRow).isEmpty());

    QQuickItem* row = item(QStringLiteral("catalogRow-Rock & Roll Welle"));
    ASSERT_TRUE(row);
    // Across the row to the right (no actions there) and back: it stays put and plays nothing.
    dragBy(shell->window(), row, 150);
    EXPECT_EQ(row->property("offset").toDouble(), 0);
    dragBy(shell->window(), row, -15);
    EXPECT_FALSE(player->currentStation()) << "a drag played " << player->currentStation()->name;
    // A click plays.
    click(item(QStringLiteral("catalogRow-Logo Welle")));
    ASSERT_TRUE(player->currentStation());
    EXPECT_EQ(player->currentStation()->name, "Logo Welle");

    // To the left: open on its one button, Report, orange, not run by a long swipe.
    dragBy(shell->window(), row, -280);
    EXPECT_EQ(row->property("offset").toDouble(), -70);
    QQuickItem* report = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (report = item(QStringLiteral("swipeAction-Report"))) != nullptr; }));
    const QString tint = report->property("color").value<QColor>().name();
    EXPECT_TRUE(tint == "#ff9500" || tint == "#ff9f0a") << tint.toStdString();  // the theme's orange, light or dark
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_EQ(player->currentStation()->name, "Logo Welle");
    // A click on the content still showing plays it, and the row stays open.
    QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier,
                      row->mapToScene(QPointF(row->width() / 4, row->height() / 2)).toPoint());
    settle();
    EXPECT_EQ(player->currentStation()->name, "Rock & Roll Welle");
    EXPECT_EQ(row->property("offset").toDouble(), -70);
    click(report);
    EXPECT_EQ(row->property("offset").toDouble(), 0);  // closes first, then reports
    ASSERT_TRUE(settleUntil([&] { return !opener->opened.empty(); }));
    EXPECT_EQ(opener->opened,
              std::vector<std::string>{catalogview::reportLink(TAVELO_FEEDBACK_ADDRESS, "Rock & Roll Welle",
                                                               vm().stations()[1 - logoRow].effectiveStreamURL())});
    EXPECT_NE(opener->opened[0].find("subject=Report%20Station%3A%20Rock%20%26%20Roll%20Welle&body="), std::string::npos)
        << opener->opened[0];
    EXPECT_EQ(player->currentStation()->name, "Rock & Roll Welle");
    PlaybackController::reset();
}

// The result rows are the shared station row in a list without a now-playing line: one
// line for a station with a stream, the current one's title in the accent in the dark.
TEST_F(CatalogView, ResultRowsTakeTheSharedRowsLookForAListWithoutANowPlayingLine) {
    auto loud = test::CatalogFixture::station(1, "Laute Welle", "DE");
    catalog::CatalogSourceStream stream;
    stream.streamURL = "http://127.0.0.1:1/loud";
    stream.isPrimary = true;
    stream.playable = 1;
    loud.streams = {stream};
    auto mute = test::CatalogFixture::station(2, "Stumme Welle", "DE");
    mute.streamURL = "  ";
    start({loud, mute}, "DE");
    ASSERT_TRUE(searchFor("welle", {"Laute Welle", "Stumme Welle"}));
    const auto& listed = vm().stations();
    player->setCurrentStation(listed[0].name == "Laute Welle" ? listed[0] : listed[1]);
    struct Case {
        const char* name;
        bool dark;
        int height, artwork, radius;
        bool title3, accentTitle;
        double opacity;
        const char* subtitle;
    };
    const std::vector<Case> cases{
        {"Laute Welle", true, 44, 32, 7, true, true, 1.0, ""},
        {"Laute Welle", false, 44, 32, 7, true, false, 1.0, ""},
        {"Stumme Welle", true, 56, 42, 9, false, false, 0.45, "Stream not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dark ? ", dark" : ", light"));
        Appearance::shared().setDark(c.dark);
        settle();
        QQuickItem* swipe = item(QString::fromLatin1("catalogRow-") + c.name);
        ASSERT_TRUE(swipe);
        QQuickItem* row = nullptr;
        for (QQuickItem* found : visualChildren(swipe))
            if (found->property("artworkRadius").isValid()) row = found;
        ASSERT_TRUE(row);
        EXPECT_EQ(swipe->height(), c.height);
        EXPECT_EQ(row->property("artworkSize").toInt(), c.artwork);
        EXPECT_EQ(row->property("artworkRadius").toInt(), c.radius);
        EXPECT_EQ(row->property("title3").toBool(), c.title3);
        EXPECT_EQ(row->property("accentTitle").toBool(), c.accentTitle);
        EXPECT_EQ(row->property("rowOpacity").toDouble(), c.opacity);
        EXPECT_EQ(row->property("subtitle").toString().toStdString(), c.subtitle);
    }
    Appearance::shared().setDark(false);
}

TEST_F(CatalogView, PromptThenThePickerByKeyboardFilterTheResults) {
    startAbroad();
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("catalogPrompt")) != nullptr; }));
    QQuickItem* prompt = item(QStringLiteral("promptList"));
    ASSERT_TRUE(prompt);
    ASSERT_EQ(prompt->property("count").toInt(), 3);
    // The prompt: the catalog's countries by name; arrows to France, Return.
    const auto countries = CountryGrouping::countries(vm().availableCountryCodes());
    const auto france = std::find_if(countries.begin(), countries.end(), [](const auto& c) { return c.code == "FR"; });
    ASSERT_NE(france, countries.end());
    prompt->forceActiveFocus();
    settle();
    for (long i = 0; i < france - countries.begin(); ++i) press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(vm().countryFilter(), "FR");
    EXPECT_EQ(vm().lastChosenCountry(), "FR");
    EXPECT_EQ(settings.string("catalogLastCountry"), "FR");
    ASSERT_TRUE(listedSoon({"Radio Paris"}));
    EXPECT_TRUE(item(QStringLiteral("catalogList")));

    // The picker from the country button: type a name, Down past the any-country
    // row to the one result, Return chooses and closes.
    QQuickItem* button = item(QStringLiteral("countryButton"));
    ASSERT_TRUE(button);
    button->forceActiveFocus();
    press(Qt::Key_Return);
    ASSERT_TRUE(pickerOpen());
    EXPECT_EQ(focused().toStdString(), "pickerSearch");
    const std::string germany = nameOf("DE").toStdString();
    type(germany.substr(0, 4));
    press(Qt::Key_Down);
    EXPECT_TRUE(item(QStringLiteral("pickerRows"))->hasActiveFocus());
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_FALSE(pickerOpen());
    EXPECT_EQ(vm().countryFilter(), "DE");
    EXPECT_EQ(vm().lastChosenCountry(), "DE");
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));

    // A new presentation starts empty; Esc closes it and changes nothing, the panel stays.
    button->forceActiveFocus();
    press(Qt::Key_Return);
    ASSERT_TRUE(pickerOpen());
    EXPECT_EQ(picker()->property("picker").value<QObject*>()->property("query").toString(), QString());
    press(Qt::Key_Escape);
    EXPECT_FALSE(pickerOpen());
    EXPECT_TRUE(shell->window().isVisible());
    EXPECT_EQ(vm().countryFilter(), "DE");

    // Browse by keyboard: the any-country row, then Europe opens, Left goes back.
    button->forceActiveFocus();
    press(Qt::Key_Return);
    press(Qt::Key_Down);
    press(Qt::Key_Down);  // the first continent, Europe
    press(Qt::Key_Return);
    auto* rows = picker()->property("picker").value<QObject*>();
    EXPECT_TRUE(rows->property("showsBack").toBool());
    EXPECT_EQ(rows->property("count").toInt(), 4);  // its header and three countries
    press(Qt::Key_Left);
    EXPECT_FALSE(rows->property("showsBack").toBool());
    // Back on the any-country row: Return, every country again.
    press(Qt::Key_Return);
    EXPECT_FALSE(pickerOpen());
    EXPECT_EQ(vm().countryFilter(), std::nullopt);
    EXPECT_EQ(vm().lastChosenCountry(), CatalogViewModel::kAnyCountry);
}

// A locale that names no region (C.UTF-8): after the prompt, "Any Country"
// searches every country with the typed text, and stays chosen at the next start.
TEST_F(CatalogView, AnyCountryWithoutARegionSearchesEveryCountryKeepingTheText) {
    const std::vector<catalog::CatalogSourceStation> stations{
        test::CatalogFixture::station(1, "Jazz Welle", "DE"), test::CatalogFixture::station(2, "Rock Welle", "DE"),
        test::CatalogFixture::station(3, "Radio Paris", "FR"), test::CatalogFixture::station(4, "Wiener Welle", "AT")};
    start(stations, std::nullopt);
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("promptList")) != nullptr; }));
    click(item("promptRow-" + nameOf("DE")));
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));
    ASSERT_TRUE(item(QStringLiteral("catalogSearch")));
    item(QStringLiteral("catalogSearch"))->forceActiveFocus();
    type("welle");
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));

    click(item(QStringLiteral("countryButton")));
    ASSERT_TRUE(pickerOpen());
    click(item(QStringLiteral("pickerRow-\U0001F30D Any Country")));
    EXPECT_FALSE(pickerOpen());
    EXPECT_FALSE(vm().needsCountrySelection());
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle", "Wiener Welle"}));
    EXPECT_FALSE(item(QStringLiteral("catalogPrompt")));
    QQuickItem* search = item(QStringLiteral("catalogSearch"));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->property("text").toString(), QStringLiteral("welle"));

    // The next start lists every country again, with no prompt.
    shell.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_EQ(settings.string("catalogLastCountry").value_or(""), CatalogViewModel::kAnyCountry);
    openPanel(std::nullopt);
    ASSERT_TRUE(settleUntil([&] { return vm().availableCountryCodes().has_value(); }));
    settle();
    EXPECT_FALSE(item(QStringLiteral("catalogPrompt")));
    EXPECT_EQ(vm().countryFilter(), std::nullopt);
    ASSERT_TRUE(item(QStringLiteral("catalogSearch")));
    item(QStringLiteral("catalogSearch"))->forceActiveFocus();
    type("radio");
    EXPECT_TRUE(listedSoon({"Radio Paris"}));
}

TEST_F(CatalogView, ThePickerByMouseOpensAContinentAndChoosesACountry) {
    startAbroad();
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("promptList")) != nullptr; }));
    click(item("promptRow-" + nameOf("DE")));
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));

    click(item(QStringLiteral("countryButton")));
    ASSERT_TRUE(pickerOpen());
    // The catalog's searchable flag, followed while the picker shows: no any-country row, the countries flat.
    settings.set("catalogSearchable", false);
    settle();
    EXPECT_FALSE(item(QStringLiteral("pickerRow-\U0001F30D Any Country")));
    EXPECT_TRUE(item(QStringLiteral("pickerRow-Countries")));
    EXPECT_TRUE(item("pickerRow-" + nameOf("FR")));
    settings.remove("catalogSearchable");
    settle();
    EXPECT_TRUE(item(QStringLiteral("pickerRow-\U0001F30D Any Country")));
    const auto europe = CountryGrouping::continents(vm().availableCountryCodes()).front();
    click(item(QString::fromStdString("pickerRow-" + europe.name)));
    ASSERT_TRUE(item(QStringLiteral("pickerBack")));
    EXPECT_EQ(vm().countryFilter(), "DE");  // opening a continent chooses nothing
    // Back, and in again.
    click(item(QStringLiteral("pickerBack")));
    EXPECT_FALSE(item(QStringLiteral("pickerBack")));
    click(item(QString::fromStdString("pickerRow-" + europe.name)));
    // A query over the open continent shows the results; Clear returns to the continent.
    item(QStringLiteral("pickerSearch"))->forceActiveFocus();
    type("zz");
    EXPECT_FALSE(item(QStringLiteral("pickerBack")));
    EXPECT_TRUE(item(QStringLiteral("pickerRow-No matches")));
    QQuickItem* clear = nullptr;
    for (QQuickItem* found : visualChildren(shell->window().contentItem()))
        if (found->property("tip").toString() == "Clear" && found->isVisible() && found->width() > 0) clear = found;
    click(clear);
    ASSERT_TRUE(item(QStringLiteral("pickerBack")));
    click(item("pickerRow-" + nameOf("AT")));
    EXPECT_FALSE(pickerOpen());
    EXPECT_EQ(vm().countryFilter(), "AT");
    ASSERT_TRUE(listedSoon({"Wiener Welle"}));
}

// Ten tags, every one on six stations of the user's country: a strip wider than the panel.
const std::vector<std::string> kTags{"alternative", "blues rock", "classical", "downtempo", "electronic",
                                     "folk music", "gospel choir", "hardcore punk", "indie pop", "jazz fusion"};
std::vector<catalog::CatalogSourceStation> taggedStations() {
    std::vector<catalog::CatalogSourceStation> stations;
    for (int i = 1; i <= 6; ++i) stations.push_back(test::CatalogFixture::station(i, "Welle " + std::to_string(i), "DE", kTags));
    return stations;
}

// The result rows are drawn edge to edge, as the favorites and recent rows are.
// The picker gives the focus back to the country button, closed by Esc or by
// choosing a row, so that the keys go on from there.
TEST_F(CatalogView, ThePickerGivesTheFocusBackToTheCountryButton) {
    startAbroad();
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("promptList")) != nullptr; }));
    click(item("promptRow-" + nameOf("DE")));
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));
    struct Case {
        const char* name;
        std::vector<int> keys;
    };
    for (const Case& c : {Case{"Esc", {Qt::Key_Escape}}, Case{"the first row chosen", {Qt::Key_Down, Qt::Key_Return}}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* button = item(QStringLiteral("countryButton"));
        ASSERT_TRUE(button);
        button->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        ASSERT_TRUE(pickerOpen());
        for (int key : c.keys) press(key);
        ASSERT_TRUE(settleUntil([&] { return !pickerOpen(); }));
        settle();
        EXPECT_TRUE(shell->window().isVisible());
        EXPECT_EQ(focused().toStdString(), "countryButton");
    }
}

// A country chosen in the first-run prompt, by keys or mouse, takes the prompt away and
// leaves the keys in the search field: typing searches at once.
TEST_F(CatalogView, ACountryChosenInThePromptLeavesTheKeysInTheSearchField) {
    struct Case {
        const char* how;
        int key;  // none for a click
    };
    for (const Case& c : {Case{"Return", Qt::Key_Return}, Case{"Space", Qt::Key_Space}, Case{"a click", 0}}) {
        SCOPED_TRACE(c.how);
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        startAbroad();
        ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("promptList")) != nullptr; }));
        if (c.key) {
            const auto countries = CountryGrouping::countries(vm().availableCountryCodes());
            const auto germany = std::find_if(countries.begin(), countries.end(), [](const auto& k) { return k.code == "DE"; });
            ASSERT_NE(germany, countries.end());
            item(QStringLiteral("promptList"))->forceActiveFocus(Qt::TabFocusReason);
            settle();
            for (long i = 0; i < germany - countries.begin(); ++i) press(Qt::Key_Down);
            press(c.key);
        } else {
            click(item("promptRow-" + nameOf("DE")));
        }
        ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));
        EXPECT_EQ(focused().toStdString(), "catalogSearch");
        type("jazz");
        EXPECT_TRUE(listedSoon({"Jazz Welle"}));
    }
}

// Esc in the search field holding text empties it (every station again); the next Esc hides the panel.
TEST_F(CatalogView, EscapeEmptiesTheSearchFieldThenHidesThePanel) {
    startAbroad();
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("promptList")) != nullptr; }));
    click(item("promptRow-" + nameOf("DE")));
    ASSERT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));
    ASSERT_TRUE(searchFor("jazz", {"Jazz Welle"}));
    press(Qt::Key_Escape);
    ASSERT_TRUE(shell->window().isVisible()) << "the first Esc hid the panel";
    EXPECT_EQ(item(QStringLiteral("catalogSearch"))->property("text").toString(), QString());
    EXPECT_EQ(vm().searchText(), "");
    EXPECT_EQ(focused().toStdString(), "catalogSearch");
    EXPECT_TRUE(listedSoon({"Jazz Welle", "Rock Welle"}));
    press(Qt::Key_Escape);
    EXPECT_FALSE(shell->window().isVisible());
}

TEST_F(CatalogView, ResultRowsReachBothEdgesOfTheList) {
    start(taggedStations(), "DE");
    ASSERT_TRUE(settleUntil([&] { return vm().stations().size() == 6 && item(QStringLiteral("catalogRow-Welle 1")); }));
    settle();
    QQuickItem* list = item(QStringLiteral("catalogList"));
    QQuickItem* row = item(QStringLiteral("catalogRow-Welle 1"));
    ASSERT_TRUE(list && row);
    const QRectF inList = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
    EXPECT_EQ(inList.left(), 0);
    EXPECT_EQ(inList.right(), list->width());
}

// The result list takes the keys a desktop list does, as the panel's other lists.
TEST_F(CatalogView, ResultsTakeTheKeysOfADesktopList) {
    std::vector<catalog::CatalogSourceStation> stations;
    for (int i = 1; i <= 30; ++i) stations.push_back(test::CatalogFixture::station(i, "Welle " + std::to_string(i), "DE"));
    start(stations, "DE");
    QQuickItem* list = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        list = item(QStringLiteral("catalogList"));
        return list && list->property("count").toInt() >= 20;
    }));
    settle();
    test::ListUnderKeys(shell->window(), list, [](int) { return true; }).walk();
}

// One tooltip at a time: the star's help over a row replaces the row's name,
// and a swipe puts the row's name away; it comes back only when the pointer
// comes back, at the pointer.
TEST_F(CatalogView, OneTooltipShowsAtATimeAndASwipePutsItAway) {
    // A name the row cuts: its tip tells it whole.
    const QString name = QStringLiteral("Welle 1 mit einem Namen, viel zu lang für eine Zeile");
    auto stations = taggedStations();
    stations[0].name = name.toStdString();
    start(stations, "DE");
    ASSERT_TRUE(settleUntil([&] { return vm().stations().size() == 6 && item("catalogRow-" + name); }));
    settle();
    QQuickWindow& window = shell->window();
    QQuickItem* row = item("catalogRow-" + name);
    ASSERT_TRUE(row);
    QQuickItem* star = nullptr;
    for (QQuickItem* found : visualChildren(row))
        if (found->objectName() == "star") star = found;
    ASSERT_TRUE(star);
    const auto tips = [&] { return test::shownTips(window.contentItem()); };
    const auto only = [&](const QString& text) {
        return settleUntil([&] { return tips() == std::vector<QString>{text}; }, std::chrono::seconds(2));
    };
    const QPoint onName = row->mapToScene(QPointF(row->width() / 3, row->height() / 2)).toPoint();
    QTest::mouseMove(&window, onName);
    ASSERT_TRUE(only(name));
    QTest::mouseMove(&window, star->mapToScene(QPointF(star->width() / 2, star->height() / 2)).toPoint());
    EXPECT_TRUE(only(QStringLiteral("Add to Favorites"))) << tips().size() << " tooltips";

    // Back on the name, then swiped open: none, also well past the resting delay.
    QTest::mouseMove(&window, onName + QPoint(0, 4));
    ASSERT_TRUE(only(name));
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, onName);
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(&window, onName - QPoint(100 * i / 12, 0));
        settle();
        if (row->property("offset").toDouble() < 0) EXPECT_TRUE(tips().empty()) << "shown while swiping";
    }
    const QPoint rest = onName - QPoint(100, 0);
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, rest);
    ASSERT_TRUE(settleUntil([&] { return row->property("offset").toDouble() == -70; }));
    EXPECT_FALSE(settleUntil([&] { return !tips().empty(); }, std::chrono::milliseconds(1500)));
    // Out and in again: at the pointer, not where it rested before the row moved.
    QTest::mouseMove(&window, QPoint(5, 5));
    settle();
    const QPoint back = rest + QPoint(-20, 0);
    QTest::mouseMove(&window, back);
    ASSERT_TRUE(only(name));
    QQuickItem* popup = nullptr;
    for (QQuickItem* label : test::visualChildren(window.contentItem(), QStringLiteral("tipText")))
        if (label->isVisible()) popup = label->parentItem();
    ASSERT_TRUE(popup);
    const QPointF at = popup->mapToScene(QPointF(0, 0));
    EXPECT_NEAR(at.x(), back.x(), 2);
    EXPECT_GT(at.y(), back.y());
    EXPECT_LT(at.y(), back.y() + 40);
}

// The empty tab's hint reads against the panel, dark or light (4.5:1, as small text needs).
TEST_F(CatalogView, TheHintReadsInDarkAndLight) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ui::darkPalette() : QApplication::style()->standardPalette());
        shell.reset();
        start(taggedStations(), "DE");
        ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("catalogSearch")) != nullptr; }));
        settle();
        QQuickItem* hint = nullptr;
        for (QQuickItem* found : visualChildren(shell->window().contentItem()))
            if (found->property("text").toString() == "Type a name, tag or language to search the catalog.") hint = found;
        ASSERT_TRUE(hint);
        const QColor background = shell->window().grabWindow().pixelColor(5, shell->window().height() / 2);
        const QColor ink = hint->property("color").value<QColor>();
        const QColor shown = QColor::fromRgbF(background.redF() * (1 - ink.alphaF()) + ink.redF() * ink.alphaF(),
                                              background.greenF() * (1 - ink.alphaF()) + ink.greenF() * ink.alphaF(),
                                              background.blueF() * (1 - ink.alphaF()) + ink.blueF() * ink.alphaF());
        EXPECT_GE(test::contrast(shown, background), 4.5) << shown.name().toStdString() << " on " << background.name().toStdString();
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
}

TEST_F(CatalogView, ShelfChevronsStepFourChipsAndChipsToggleTheTag) {
    const auto& tags = kTags;
    start(taggedStations(), "DE");
    auto* shelf = shell->window().rootObject() ? item(QStringLiteral("tagShelf")) : nullptr;
    ASSERT_TRUE(settleUntil([&] { return vm().availableTags().size() == tags.size() && item(QStringLiteral("tagShelf")); }));
    shelf = item(QStringLiteral("tagShelf"));
    QQuickItem* strip = item(QStringLiteral("tagStrip"));
    ASSERT_TRUE(strip);
    QObject* model = shelf->property("shelf").value<QObject*>();
    auto shown = [&](const char* name) {
        QQuickItem* chevron = item(QString::fromLatin1(name));
        return chevron && chevron->property("shown").toBool();
    };
    // Where the anchored chip sits in the strip: at its leading margin, unless the strip is at its end.
    auto chipX = [&](int index) {
        QQuickItem* chip = item(QString::fromStdString("chip-" + tags[static_cast<std::size_t>(index)]));
        return chip ? chip->mapToItem(strip, QPointF(0, 0)).x() : -1.0;
    };
    auto edges = [&] {
        const double margin = strip->property("leftMargin").toDouble();
        return catalogview::shelfEdgeState(strip->property("contentWidth").toDouble() + 2 * margin, strip->width(),
                                           strip->property("offset").toDouble());
    };
    EXPECT_TRUE(shelfSettles());
    EXPECT_EQ(model->property("anchorIndex").toInt(), 0);
    EXPECT_FALSE(shown("shelfLeft"));
    EXPECT_TRUE(shown("shelfRight"));

    struct Step {
        const char* chevron;
        bool keyboard;
        int anchor;
    };
    const std::vector<Step> steps{{"shelfRight", false, 4}, {"shelfLeft", true, 0}, {"shelfRight", true, 4},
                                  {"shelfRight", false, 8}};
    for (const auto& step : steps) {
        QQuickItem* chevron = item(QString::fromLatin1(step.chevron));
        ASSERT_TRUE(chevron && chevron->property("shown").toBool()) << step.chevron << " " << step.anchor;
        if (step.keyboard) {
            chevron->forceActiveFocus();
            press(Qt::Key_Return);
        } else {
            click(chevron);
        }
        EXPECT_TRUE(shelfSettles());
        EXPECT_EQ(model->property("anchorIndex").toInt(), step.anchor) << step.chevron;
        const auto state = edges();
        if (!state.atEnd) EXPECT_NEAR(chipX(step.anchor), strip->property("leftMargin").toDouble(), 1.0) << step.anchor;
        EXPECT_EQ(shown("shelfLeft"), !state.atStart) << step.anchor;
        EXPECT_EQ(shown("shelfRight"), !state.atEnd) << step.anchor;
    }
    // Stepped to the last chips, the strip is at its end: no right chevron, and the last
    // chip keeps the strip's margin before the edge, as a scroll to the end leaves it.
    EXPECT_TRUE(edges().atEnd);
    EXPECT_FALSE(shown("shelfRight"));
    EXPECT_TRUE(shown("shelfLeft"));
    const double lastEnd = chipX(static_cast<int>(tags.size()) - 1) + item(QString::fromStdString("chip-" + tags.back()))->width();
    EXPECT_NEAR(lastEnd, strip->width() - strip->property("rightMargin").toDouble(), 1.0);

    // A chip selects its tag; again clears it; another replaces it.
    click(item(QStringLiteral("chip-jazz fusion")));
    ASSERT_TRUE(vm().selectedTag());
    EXPECT_EQ(vm().selectedTag()->tag, "jazz fusion");
    click(item(QStringLiteral("chip-jazz fusion")));
    EXPECT_FALSE(vm().selectedTag());
    QQuickItem* indie = item(QStringLiteral("chip-indie pop"));
    ASSERT_TRUE(indie);
    indie->forceActiveFocus();
    press(Qt::Key_Space);
    ASSERT_TRUE(vm().selectedTag());
    EXPECT_EQ(vm().selectedTag()->tag, "indie pop");
}

// A country chosen in the picker resets the shelf to the new tags: a chevron shows only
// where more chips lie beyond, and a shown chevron moves the strip. Two tags in the
// user's country leave room to spare; every country and Austria have ten.
TEST_F(CatalogView, AfterAChosenCountryTheChevronsFollowTheLaidOutStrip) {
    std::vector<catalog::CatalogSourceStation> stations;
    for (int i = 1; i <= 6; ++i)
        stations.push_back(test::CatalogFixture::station(i, "Welle " + std::to_string(i), "DE", {"rock", "classical"}));
    for (int i = 7; i <= 18; ++i) stations.push_back(test::CatalogFixture::station(i, "Wien " + std::to_string(i), "AT", kTags));
    start(stations, "DE");
    ASSERT_TRUE(settleUntil([&] { return vm().availableTags().size() == 2 && item(QStringLiteral("tagStrip")); }));
    QQuickItem* strip = item(QStringLiteral("tagStrip"));
    auto shown = [&](const char* name) {
        QQuickItem* chevron = item(QString::fromLatin1(name));
        return chevron && chevron->property("shown").toBool();
    };
    struct Case {
        QString row;
        bool moreBeyond;  // ten tags or more, else the user's two
    };
    const QString germany = nameOf("DE");
    for (const Case& c : {Case{QStringLiteral("\U0001F30D Any Country"), true}, Case{germany, false},
                          Case{nameOf("AT"), true}, Case{germany, false}}) {
        SCOPED_TRACE(c.row.toStdString());
        click(item(QStringLiteral("countryButton")));
        ASSERT_TRUE(pickerOpen());
        if (!item("pickerRow-" + c.row)) {  // a country of a continent: searched for
            item(QStringLiteral("pickerSearch"))->forceActiveFocus();
            type(c.row.left(4).toStdString());
        }
        click(item("pickerRow-" + c.row));
        ASSERT_FALSE(pickerOpen());
        ASSERT_TRUE(settleUntil([&] {
            const auto n = vm().availableTags().size();
            return c.moreBeyond ? n >= kTags.size() : n == 2;
        })) << vm().availableTags().size() << " tags";
        EXPECT_TRUE(shelfSettles());
        EXPECT_FALSE(shown("shelfLeft"));
        ASSERT_EQ(shown("shelfRight"), c.moreBeyond);
        if (!c.moreBeyond) continue;
        const double before = strip->property("offset").toDouble();
        click(item(QStringLiteral("shelfRight")));
        EXPECT_TRUE(shelfSettles());
        EXPECT_GT(strip->property("offset").toDouble(), before + 40);
        EXPECT_TRUE(shown("shelfLeft"));
    }
}

TEST_F(CatalogView, TheSearchFieldLeadsTheTabOrderAndTheMenuKeyOpensTheRowMenu) {
    start(taggedStations(), "DE");
    ASSERT_TRUE(settleUntil([&] { return vm().stations().size() == 6 && vm().availableTags().size() == kTags.size(); }));
    settle();
    QQuickItem* list = item(QStringLiteral("catalogList"));
    ASSERT_TRUE(list);
    // The right chevron takes focus once the shelf has measured that more chips lie beyond:
    // Shift+Tab from the list reaches it. (A forward round through the chips scrolls the
    // strip to its end first, which hides it.)
    // A chevron fades and grows in: it takes the focus and clicks once it is wholly there.
    auto arrived = [&](const char* name) {
        return settleUntil([&] {
            QQuickItem* chevron = item(QString::fromLatin1(name));
            return chevron && chevron->property("shown").toBool() && chevron->opacity() == 1 && chevron->scale() == 1;
        });
    };
    ASSERT_TRUE(arrived("shelfRight"));
    QQuickItem* right = item(QStringLiteral("shelfRight"));
    list->forceActiveFocus();
    press(Qt::Key_Backtab);
    EXPECT_TRUE(right->hasActiveFocus());
    // One round of Tab from the panel's header: the tab's first stop is its search field.
    std::vector<std::string> order;
    const std::set<std::string> tabControls{"catalogSearch", "countryButton", "shelfLeft", "shelfRight", "catalogList"};
    item(QStringLiteral("segment-Catalog"))->forceActiveFocus();
    for (int i = 0; i < 30; ++i) {
        press(Qt::Key_Tab);
        QQuickItem* f = shell->window().activeFocusItem();
        if (!f) continue;
        std::string name = list->hasActiveFocus() ? "catalogList" : f->objectName().toStdString();
        if ((tabControls.count(name) || name.starts_with("chip-")) && (order.empty() || order.back() != name))
            order.push_back(name);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "catalogSearch");
    for (const char* control : {"countryButton", "chip-alternative", "catalogList"})
        EXPECT_NE(std::find(order.begin(), order.end(), control), order.end())
            << "not reached: " << control << " in " << ::testing::PrintToString(order);
    // The tag strip is one stop of that round; the arrows, Home and End reach every chip, the last one too.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).count("chip-alternative"), 1u);
    EXPECT_EQ(std::count_if(order.begin(), order.end(), [](const std::string& n) { return n.starts_with("chip-") && n != "chip-alternative"; }), 0)
        << ::testing::PrintToString(order);
    // Every chip the keys reach is wholly in sight: not under a chevron shown, not past the shelf.
    QQuickItem* shelf = item(QStringLiteral("tagShelf"));
    auto inSight = [&] {
        QQuickItem* chip = shell->window().activeFocusItem();
        const QRectF box = chip->mapRectToItem(shelf, QRectF(0, 0, chip->width(), chip->height()));
        double left = 0, right = shelf->width();
        if (QQuickItem* l = item(QStringLiteral("shelfLeft")); l && l->property("shown").toBool()) left = l->x() + l->width();
        if (QQuickItem* r = item(QStringLiteral("shelfRight")); r && r->property("shown").toBool()) right = r->x();
        return box.left() >= left - 0.5 && box.right() <= right + 0.5 ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << chip->objectName().toStdString() << " at " << box.left() << ".." << box.right()
                                            << ", room " << left << ".." << right;
    };
    item(QStringLiteral("countryButton"))->forceActiveFocus();
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), "chip-alternative");
    for (std::size_t i = 1; i <= kTags.size(); ++i) {
        press(Qt::Key_Right);
        EXPECT_EQ(focused().toStdString(), "chip-" + kTags[std::min(i, kTags.size() - 1)]);
        EXPECT_TRUE(inSight());
    }
    for (std::size_t i = kTags.size() - 1; i-- > 0;) {
        press(Qt::Key_Left);
        EXPECT_EQ(focused().toStdString(), "chip-" + kTags[i]);
        EXPECT_TRUE(inSight());
    }
    press(Qt::Key_End);
    EXPECT_EQ(focused().toStdString(), "chip-" + kTags.back());
    EXPECT_TRUE(inSight());
    press(Qt::Key_Home);
    EXPECT_EQ(focused(), "chip-alternative");
    QQuickItem* strip = item(QStringLiteral("tagStrip"));
    EXPECT_NEAR(item(QStringLiteral("chip-alternative"))->mapToItem(shelf, QPointF(0, 0)).x(), strip->property("leftMargin").toDouble(), 1.0);
    // A chevron steps four chips from the one the keys left leading, not from where the chevrons last left it.
    QObject* model = shelf->property("shelf").value<QObject*>();
    press(Qt::Key_End);
    const int leading = model->property("anchorIndex").toInt();
    EXPECT_GT(leading, 4);
    ASSERT_TRUE(arrived("shelfLeft"));
    click(item(QStringLiteral("shelfLeft")));
    EXPECT_TRUE(settleUntil([&] { return model->property("anchorIndex").toInt() == leading - 4; }))
        << model->property("anchorIndex").toInt() << " against " << leading - 4;
    EXPECT_TRUE(shelfSettles());
    EXPECT_TRUE(item(QStringLiteral("shelfLeft")));
    strip->forceActiveFocus();
    press(Qt::Key_Left);
    EXPECT_TRUE(inSight());
    press(Qt::Key_Tab);
    EXPECT_FALSE(focused().startsWith("chip-")) << focused().toStdString();

    // Down from the field enters the list; the Menu key opens the row's menu; its first item adds the favorite.
    item(QStringLiteral("catalogSearch"))->forceActiveFocus();
    press(Qt::Key_Down);
    ASSERT_TRUE(list->hasActiveFocus());
    EXPECT_EQ(list->property("currentIndex").toInt(), 0);
    press(Qt::Key_Menu);
    QMenu* menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "Add to Favorites");
    EXPECT_EQ(menu->actions()[2]->text(), "Report Stream");
    menu->actions()[0]->trigger();
    menu->close();
    settle();
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list().back().name, vm().stations()[0].name);
    // Shift+F10 too, once the window has its focus back; now the toggle removes it.
    shell->window().requestActivate();
    list->forceActiveFocus();
    settle();
    QKeyEvent shiftF10(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::sendEvent(&shell->window(), &shiftF10);
    settle();
    menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove from Favorites");
    menu->actions()[0]->trigger();
    menu->close();
    settle();
    EXPECT_TRUE(favorites->list().empty());
}

// A station of a directory export: its identifier, name and stream.
struct ExportedStation {
    std::string uuid;
    std::string name;
    std::string url;
};

// Where the favorites' backup is restored: on the catalog they were added from,
// on a computer without a catalog, or on a catalog that no longer lists them.
enum class RestoreOn { sameCatalog, noCatalog, catalogWithoutThem };

struct CatalogBackupCase {
    const char* name;
    bool verdicts;  // the catalog's quality table says that every station plays
    RestoreOn restoreOn;
};
void PrintTo(const CatalogBackupCase& c, std::ostream* out) { *out << c.name; }

// Favorites starred in the Catalog tab of a catalog that tavelo-catalog built
// from a directory export: backed up, deleted and restored through the settings
// menu and the restore window, they come back and play their streams again.
class CatalogFavoriteBackup : public CatalogView, public ::testing::WithParamInterface<CatalogBackupCase> {
protected:
    CatalogFavoriteBackup() {
        // Favorites that take a catalog favorite's streams from the catalog, as the program's do.
        FavoritesViewModel::Dependencies deps;
        deps.catalogSearch = std::make_shared<CatalogSearchService>();
        deps.makeCatalogSearch = [] { return std::make_shared<CatalogSearchService>(); };
        favorites = FavoritesViewModel::create(std::move(deps));
        dialogs = picker;
        PlaybackController::registerAudioPlayer(engine);
        PlaybackController::registerPlayerViewModel(player);
    }
    // The favorites and the catalog outlive a test.
    ~CatalogFavoriteBackup() override {
        favorites->setFavorites({});
        favorites->saveFavorites();
        std::error_code ec;
        std::filesystem::remove(catalogDatabaseURL(), ec);
        RestoreCoordinator::shared().pendingData.reset();
    }

    // The catalog tavelo-catalog builds of `stations`, put where the program reads
    // it; with `verdicts` its quality table then holds a "plays" row for each.
    static void installToolCatalog(const std::vector<ExportedStation>& stations, bool verdicts) {
        static int serial = 0;
        const auto work = std::filesystem::path(std::getenv("HOME")) / ("tool-catalog-" + std::to_string(++serial));
        std::filesystem::create_directories(work);
        std::string json = "[";
        for (const auto& s : stations)
            json += std::string(json.size() > 1 ? "," : "") + R"({"stationuuid":")" + s.uuid + R"(","name":")" + s.name +
                    R"(","url":")" + s.url + R"(","countrycode":"DE"})";
        ASSERT_TRUE(foundation::writeFileAtomically(work / "stations.json", json + "]"));
        test::ChildOptions tool;
        tool.stdoutPath = (work / "tool.log").string();
        tool.stderrToStdout = true;
        ASSERT_EQ(test::runChild({TAVELO_CATALOG_TOOL, "build", (work / "stations.json").string(), (work / "out").string()},
                                 tool),
                  0)
            << test::fileText(work / "tool.log");
        const auto built = work / "out" / "catalog.db";
        if (verdicts) {
            auto db = store::Database::open(built.string());
            ASSERT_TRUE(db);
            for (const auto& s : stations)
                ASSERT_TRUE(db->exec("INSERT INTO catalog_station_quality (stationuuid, playable) VALUES ('" + s.uuid + "', 1)"))
                    << db->errorMessage();
        }
        // Replaced, never rewritten in place: a search may hold the old file open.
        ASSERT_TRUE(foundation::writeFileAtomically(catalogDatabaseURL(), test::fileText(built)));
    }

    // The settings menu's item `title`, chosen.
    void choose(const std::string& title) {
        const auto menu = shell->controller().settingsMenu().build(shell->controller().menuFacts());
        const auto found = std::find_if(menu.begin(), menu.end(), [&](const ui::MenuNode& n) { return n.title == title; });
        ASSERT_NE(found, menu.end()) << title;
        found->action();
        settle();
    }

    std::shared_ptr<test::PickingDialogs> picker = std::make_shared<test::PickingDialogs>();
};

TEST_P(CatalogFavoriteBackup, StarredStationsComeBackFromTheirBackupAndPlay) {
    const CatalogBackupCase& c = GetParam();
    const std::vector<ExportedStation> exported = {
        {test::CatalogFixture::uuidText(1), "Jazz Welle", "http://127.0.0.1:1/jazz-welle.mp3"},
        {test::CatalogFixture::uuidText(2), "Rock Welle", "http://127.0.0.1:1/rock-welle.mp3"},
    };
    const auto streamOf = [&](const std::string& name) {
        for (const auto& s : exported)
            if (s.name == name) return s.url;
        return std::string("none");
    };
    installToolCatalog(exported, c.verdicts);
    if (HasFatalFailure()) return;
    showCatalogTab("DE");
    auto* model = searchFor("welle", {"Jazz Welle", "Rock Welle"});
    ASSERT_TRUE(model);

    // Both rows' stars; each favorite then takes its streams from the catalog.
    model->toggleFavorite(0);
    model->toggleFavorite(1);
    ASSERT_TRUE(settleUntil([&] {
        const auto& list = favorites->list();
        return list.size() == 2 && std::all_of(list.begin(), list.end(), [](const Station& s) { return s.catalogStreams.has_value(); });
    })) << favorites->list().size() << " favorites";
    const std::vector<Station> starred = favorites->list();
    for (const Station& s : starred) EXPECT_EQ(s.effectiveStreamURL(), streamOf(s.name)) << s.name;

    // Backed up into the file the dialog names, then both deleted.
    const auto file = std::filesystem::path(std::getenv("HOME")) / "catalog-favorites.tavelo";
    picker->answer = file;
    choose("Back Up Settings…");
    ASSERT_TRUE(settleUntil([&] { return std::filesystem::exists(file); })) << "no backup written";
    favorites->removeFavorites({0, 1});
    ASSERT_TRUE(favorites->list().empty());

    switch (c.restoreOn) {
        case RestoreOn::sameCatalog: break;
        case RestoreOn::noCatalog: std::filesystem::remove(catalogDatabaseURL()); break;
        case RestoreOn::catalogWithoutThem:
            installToolCatalog({{test::CatalogFixture::uuidText(3), "Pop Welle", "http://127.0.0.1:1/pop-welle.mp3"}},
                               c.verdicts);
            if (HasFatalFailure()) return;
            break;
    }

    choose("Restore Settings…");
    ASSERT_TRUE(settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
    QWindow* window = shell->restoreWindow().window();
    ASSERT_TRUE(settleUntil([&] { return QGuiApplication::focusWindow() == window; }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return !shell->restoreWindow().running(); }));
    EXPECT_EQ(shell->restoreWindow().errorText().toStdString(), "");
    EXPECT_TRUE(settleUntil([&] { return !window->isVisible(); }));
    ASSERT_EQ(favorites->list().size(), 2u);
    // As they were, unless the catalog has let them go.
    if (c.restoreOn != RestoreOn::catalogWithoutThem) EXPECT_EQ(favorites->list(), starred);

    // A click on each row plays its stream again.
    for (int row = 0; row < 2; ++row) {
        const Station restored = favorites->list()[static_cast<std::size_t>(row)];
        SCOPED_TRACE(restored.name);
        EXPECT_EQ(restored.name, starred[static_cast<std::size_t>(row)].name);
        shell->controller().playFavorite(row);
        ASSERT_TRUE(settleUntil([&] { return engine->station && engine->station->id == restored.id; }));
        EXPECT_EQ(engine->station->effectiveStreamURL(), streamOf(restored.name));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CatalogView, CatalogFavoriteBackup,
    ::testing::Values(CatalogBackupCase{"noVerdicts", false, RestoreOn::sameCatalog},
                      CatalogBackupCase{"verdicts", true, RestoreOn::sameCatalog},
                      CatalogBackupCase{"noVerdictsNoCatalog", false, RestoreOn::noCatalog},
                      CatalogBackupCase{"verdictsNoCatalog", true, RestoreOn::noCatalog},
                      CatalogBackupCase{"noVerdictsCatalogWithoutThem", false, RestoreOn::catalogWithoutThem},
                      CatalogBackupCase{"verdictsCatalogWithoutThem", true, RestoreOn::catalogWithoutThem}),
    [](const ::testing::TestParamInfo<CatalogBackupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo
