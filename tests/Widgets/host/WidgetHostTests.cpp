// The widget host: its placements file and login entry, how it fails, its
// timeline reloads in virtual time, and the whole road on a private session
// bus with the real program playing loopback streams.

#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/VirtualTime.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Platform/ui/SymbolMap.h"
#include "Platform/widgets/WidgetExtensionLoader.h"
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "Tavelo/model/Station.h"
#include "TaveloWidgetHost/WidgetHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeySequence>
#include <QPalette>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives a test its own directory under TMPDIR, which must be set before the tests run. An existing
// directory is returned as it is, not emptied, so tests keep apart by choosing different names.
fs::path scratch(const std::string& name) {
    const fs::path p = fs::path(std::getenv("TMPDIR")) / name;
    fs::create_directories(p);
    return p;
}

// Walks one placements object through add, update, save and remove, with the file reloaded by a
// second object halfway. The login entry is looked at after a save, since that is the step
// expected to write or delete it.
TEST(WidgetPlacements, KeptInTheFileWithALoginEntryWhileAnyIsPlaced) {
    const fs::path dir = scratch("placements");
    const fs::path file = dir / "tavelo/widgets.json", entry = dir / "autostart/tavelo-widget-host.desktop";
    // The third argument is the command of the login entry: it comes back below as the Exec line.
    WidgetPlacements placements(file, entry, "tavelo-widget-host");
    placements.load();
    EXPECT_TRUE(placements.all().empty());
    const std::string first = placements.add("TaveloSmallWidget", "systemSmall", 10, 20).id;
    ASSERT_TRUE(placements.save());
    EXPECT_NE(fileText(entry).find("Exec=tavelo-widget-host\n"), std::string::npos);
    // The negative x is there on purpose: a spot left of the screen's origin has to survive the
    // round trip through the file.
    const std::string second = placements.add("TaveloMediumWidget", "systemMedium", -5, 7).id;
    // Works on a copy found by its id. The change counts only once update() has taken it, and the
    // id in the copy tells update() which placement is meant.
    auto changed = *placements.find(first);
    changed.choiceID = "last-played";
    EXPECT_TRUE(placements.update(changed));
    ASSERT_TRUE(placements.save());

    // A second object on the same paths stands for the next start of the host: what it knows comes
    // from the file alone.
    WidgetPlacements again(file, entry, "tavelo-widget-host");
    again.load();
    EXPECT_EQ(again.all(), placements.all());
    // This addition is never saved, so the file still holds the two placements that the removals
    // below work on.
    EXPECT_NE(again.add("TaveloStationsWidget", "systemSmall", 0, 0).id, second);  // fresh ids after a reload

    // One of two placements goes first: the entry has to stay while the second is still placed,
    // and disappear with the save after that one is removed.
    EXPECT_TRUE(placements.remove(first));
    placements.save();
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(placements.remove(second));
    placements.save();
    EXPECT_FALSE(fs::exists(entry)) << "the last widget takes the login entry with it";
}

TEST(WidgetPlacements, AnUnreadableFileIsMovedAsideAndLogged) {
    // In order: no JSON at all, "widgets" as an object instead of a list, a text where x needs a
    // number, two placements with the same id, and a file one byte over the size limit. A single
    // bad placement condemns the whole file.
    const std::vector<std::string> unreadable = {
        "not json",
        R"({"widgets":{}})",
        R"({"widgets":[{"id":"1","kind":"TaveloSmallWidget","family":"systemSmall","x":"left","y":0}]})",
        R"({"widgets":[{"id":"1","kind":"K","family":"systemSmall","x":0,"y":0},{"id":"1","kind":"K","family":"systemSmall","x":0,"y":0}]})",
        std::string(WidgetPlacements::kMaxFileBytes + 1, ' '),
    };
    int n = 0;
    for (const auto& bytes : unreadable) {
        // A fresh directory for each case, unreadable-1 to unreadable-5, so that a file moved
        // aside by one case cannot satisfy the check of the next.
        const fs::path dir = scratch("unreadable-" + std::to_string(++n));
        const fs::path file = dir / "widgets.json";
        ASSERT_TRUE(foundation::writeFileAtomically(file, bytes));
        // The sink has to exist before load(), which is the call that writes the line looked for
        // below.
        log::MemorySink logs;
        WidgetPlacements placements(file, dir / "entry.desktop", "x");
        placements.load();
        // The message is cut to 80 characters because the last case is a whole file of spaces.
        EXPECT_TRUE(placements.all().empty()) << bytes.substr(0, 80);
        EXPECT_FALSE(fs::exists(file));
        // Moving aside must not lose anything: the bytes under the new name are compared with the
        // ones written.
        EXPECT_EQ(fileText(dir / "widgets.json.unreadable"), bytes);
        EXPECT_TRUE(logs.contains("widgets.json unreadable, moved aside to " + (dir / "widgets.json.unreadable").string(),
                                  "WidgetHost"));
    }
}

// More widgets than the host shows: the first are kept, the rest logged; the
// file keeps every entry until the next change is saved.
TEST(WidgetPlacements, BeyondTheLimitTheFirstAreKeptAndTheRestLogged) {
    const fs::path dir = scratch("over-limit");
    const fs::path file = dir / "widgets.json";
    std::string list;
    // Three more than fit. The log line expected below spells out 64 and 67, so a change of
    // kMaxPlacements needs that text changed too.
    const std::size_t placed = WidgetPlacements::kMaxPlacements + 3;
    // Ids count from 1, so an id is also the position in the file: with a limit of 64 the last one
    // kept is "64", and "65" to "67" are left out.
    for (std::size_t i = 1; i <= placed; ++i)
        list += (list.empty() ? "" : ",") + std::string(R"({"id":")") + std::to_string(i) +
                R"(","kind":"TaveloSmallWidget","family":"systemSmall","x":)" + std::to_string(i) + R"(,"y":0})";
    const std::string bytes = R"({"widgets":[)" + list + "]}";
    ASSERT_TRUE(foundation::writeFileAtomically(file, bytes));
    log::MemorySink logs;
    WidgetPlacements placements(file, dir / "entry.desktop", "x");
    placements.load();
    ASSERT_EQ(placements.all().size(), WidgetPlacements::kMaxPlacements);
    EXPECT_EQ(placements.all().front().id, "1");
    EXPECT_EQ(placements.all().back().id, std::to_string(WidgetPlacements::kMaxPlacements));
    // Too many placements is not an unreadable file. The comparison byte for byte also shows that
    // load() does not write the shortened list back.
    EXPECT_EQ(fileText(file), bytes) << "nothing set aside";
    EXPECT_FALSE(fs::exists(dir / "widgets.json.unreadable"));
    EXPECT_TRUE(logs.contains("widgets.json places 67 widgets, at most 64 are shown; not shown: 65 (TaveloSmallWidget), "
                              "66 (TaveloSmallWidget), 67 (TaveloSmallWidget)",
                              "WidgetHost"));
}

// Two refusals and then a real load, with the same error string handed to each call. The refusals
// are compared whole, so the text has to name the path and, for the wrong ABI, both version
// numbers.
TEST(WidgetExtensionLoading, AMissingOrMismatchedPlugInIsRefusedWithOneLine) {
    std::string error;
    EXPECT_FALSE(widgets::WidgetExtension::load("/nonexistent/libTaveloWidgetMacExtension.so", &error));
    EXPECT_EQ(error, "widget plug-in not found: /nonexistent/libTaveloWidgetMacExtension.so");
    EXPECT_FALSE(widgets::WidgetExtension::load(TAVELO_WRONG_ABI_PLUGIN_FILE, &error));
    EXPECT_EQ(error, "widget plug-in has ABI version 999, this host needs 1: " + std::string(TAVELO_WRONG_ABI_PLUGIN_FILE));
    // The real plug-in is loaded last, which shows that the refusals before it leave the process
    // able to load one.
    auto real = widgets::WidgetExtension::load(TAVELO_WIDGET_PLUGIN_FILE, &error);
    ASSERT_TRUE(real) << error;
    std::vector<std::string> kinds;
    for (const auto& w : real->bundle().widgets) kinds.push_back(w.kind);
    // The order counts as well as the names: the checks below pick widgets by index, and the
    // gallery tests expect small, stations, medium in their previews.
    EXPECT_EQ(kinds, (std::vector<std::string>{"TaveloSmallWidget", "TaveloStationsWidget", "TaveloMediumWidget"}));
    EXPECT_TRUE(real->bundle().widgets[0].configuration);
    EXPECT_EQ(real->bundle().widgets[0].configuration->intentTitle, "Tavelo Widget");
    EXPECT_FALSE(real->bundle().widgets[2].configuration);
    EXPECT_EQ(real->bundle().widgets[2].widgetURL, "tavelo://open");
}

// Runs the host as a process of its own, because the exit status and the line on its output are
// what is tested here.
TEST(WidgetHostProgram, PlugInFailuresEndWithOneLineAndAnError) {
    struct Case {
        std::string plugin;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/plug-in.so", "tavelo-widget-host: widget plug-in not found: /nonexistent/plug-in.so\n"},
        {TAVELO_WRONG_ABI_PLUGIN_FILE, "tavelo-widget-host: widget plug-in has ABI version 999, this host needs 1: " +
                                           std::string(TAVELO_WRONG_ABI_PLUGIN_FILE) + "\n"},
    };
    for (const auto& c : cases) {
        // The session bus address given to the process leads nowhere, so the outcome cannot depend
        // on a bus or on another host of the desktop running the tests.
        const fs::path log = scratch("program") / "host.log";
        ProgramProcess host(TAVELO_WIDGET_HOST_PROGRAM, {"--extension", c.plugin}, log,
                            {{"QT_QPA_PLATFORM", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
        const int status = host.waitForExit(20s);
        // A negative status means that the process had not ended within the 20 seconds. It has to
        // be ruled out before the wait macros below take the value apart.
        ASSERT_GE(status, 0) << "still running";
        // WIFEXITED comes first: a host killed by a signal has no exit code, and a crash must not
        // pass as an orderly refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
        // The whole log is compared, so a second line, even a warning from Qt, fails the test.
        EXPECT_EQ(fileText(log), c.line);
    }
}

// Made by application() on first use and deleted by ApplicationTeardown. It is null while no test
// has needed Qt.
QApplication* qtApplication = nullptr;

// Qt must go before the process's static objects do: at the end of the tests.
class ApplicationTeardown : public ::testing::Environment {
public:
    void TearDown() override {
        delete qtApplication;
        qtApplication = nullptr;
    }
};
// The variable exists to make the registration run during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment object and deletes it itself.
const auto* const teardown = ::testing::AddGlobalTestEnvironment(new ApplicationTeardown);

// Every test that makes a host in this process calls this first. The application is created once
// and shared, since Qt allows only one at a time.
QApplication& application() {
    if (!qtApplication) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        // Qt keeps a reference to argc and the pointer argv for as long as the application lives,
        // so these have to be static and not locals of this call.
        static int argc = 1;
        static char name[] = "tavelo_widget_host_tests";
        static char* argv[] = {name, nullptr};
        // The two variables above have to be set by now: Qt picks its platform plug-in while the
        // application is constructed. Offscreen with software rendering needs neither a display
        // nor a graphics card.
        qtApplication = new QApplication(argc, argv);
        // Fonts can be registered only once the application exists, hence after the constructor.
        ui::SymbolMap::loadFont();
    }
    return *qtApplication;
}

// Builds a host on the real plug-in. The placements are passed by pointer, so the caller's object
// must outlive the host; the tests declare it first for that reason. With bus false the host is
// told to leave the session bus alone.
std::unique_ptr<WidgetHost> makeHost(WidgetPlacements& placements, const fs::path& container, bool bus,
                                     std::string appId = "app.tavelo.Tavelo") {
    std::string error;
    WidgetHost::Options options;
    options.extension = widgets::WidgetExtension::load(TAVELO_WIDGET_PLUGIN_FILE, &error);
    // Failures are recorded with EXPECT because GoogleTest's ASSERT cannot be used in a function
    // that returns a value. The callers therefore assert on the returned pointer before using it.
    EXPECT_TRUE(options.extension) << error;
    options.container = container;
    options.appId = std::move(appId);
    options.placements = &placements;
    options.useSessionBus = bus;
    auto host = WidgetHost::create(std::move(options), &error);
    EXPECT_TRUE(host) << error;
    return host;
}

// The view drawn in a placed widget's window.
QQuickItem* view(QQuickWindow* window) {
    if (!window) return nullptr;
    // The path through the item tree is the window's content item, its first child as the frame,
    // then the last child of that frame. A change in how the host nests these items has to be
    // followed here.
    const auto frames = window->contentItem()->childItems();
    if (frames.empty()) return nullptr;
    const auto views = frames.front()->childItems();
    return views.empty() ? nullptr : views.back();
}

// Searches depth first, the item itself included, and returns the first match. Null is accepted,
// so the result of view() can be passed straight in.
QQuickItem* child(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (auto* c : item->childItems())
        if (auto* found = child(c, name)) return found;
    return nullptr;
}

TEST(WidgetHostTimelines, EachTimelineReloadsAnHourLaterOnTheRuntimeClock) {
    application();
    // Declared before the host so that the host's timers are set on this clock; an hour then
    // passes in no real time and exactly to the second.
    rt::VirtualTime time;
    const fs::path dir = scratch("timelines");
    WidgetPlacements placements(dir / "widgets.json", dir / "entry.desktop", "x");
    placements.add("TaveloMediumWidget", "systemMedium", 0, 0);
    auto host = makeHost(placements, foundation::appdirs::sharedContainerDirectory(), false);
    ASSERT_TRUE(host);
    host->start();
    // Runs what is due now without moving the clock, which leaves one reload and one drawing as
    // the starting point for the counts below.
    time.runUntilIdle();
    EXPECT_EQ(host->reloadCount(), 1u);
    EXPECT_EQ(host->renderCount(), 1u);
    // One second short of the hour nothing may happen. The next second completes 3600 and brings
    // the second reload.
    time.advance(3599s);
    EXPECT_EQ(host->reloadCount(), 1u);
    time.advance(1s);
    EXPECT_EQ(host->reloadCount(), 2u);
    // Another full hour brings the third reload, so the timer is set again after a reload and does
    // not fire just once.
    time.advance(3600s);
    EXPECT_EQ(host->reloadCount(), 3u);
    // Nothing changed in between: the view is not drawn again.
    EXPECT_EQ(host->renderCount(), 1u);
    // No snapshot file: the placed widget shows the empty state, not the sample.
    auto* shown = view(host->window(host->placementIDs().front()));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("symbolGlyph").toString(), ui::SymbolMap::glyph("radio"));
}

// Runs Qt's events (and with them the main queue) until done or the bound.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

// A snapshot with a single station. Its id is fixed, so two snapshots made here differ in the name
// alone.
HomeWidgetSnapshot oneStation(const std::string& name) {
    HomeWidgetSnapshot s;
    s.stations = {{"0F6E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", name, std::nullopt}};
    return s;
}

// The snapshot file is the application's own: a link of its name to a file
// elsewhere is not followed, the widget stays empty and its chooser offers
// only "Last played".
TEST(WidgetHostFiles, ASnapshotLinkIsNotFollowed) {
    application();
    const fs::path dir = scratch("snapshot-link");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);  // where the plug-in reads
    // Asked for only after XDG_DATA_HOME is set, because the directory follows from that variable.
    // The host and the plug-in must agree on it.
    const fs::path container = foundation::appdirs::sharedContainerDirectory();
    fs::create_directories(container);
    // The target is a valid snapshot. If the link were followed, the widget would show "Outside",
    // so an empty widget cannot be blamed on bad contents.
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "elsewhere.json", oneStation("Outside").encode()));
    fs::create_symlink(dir / "elsewhere.json", container / "homeWidgetSnapshot.json");
    WidgetPlacements placements(dir / "widgets.json", dir / "entry.desktop", "x");
    const std::string id = placements.add("TaveloSmallWidget", "systemSmall", 0, 0).id;
    auto host = makeHost(placements, container, false);
    ASSERT_TRUE(host);
    host->start();
    auto* shown = view(host->window(id));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("symbolGlyph").toString(), ui::SymbolMap::glyph("radio"));
    // The view of the empty state has no "name" property at all, which tells it apart from a
    // station's view.
    EXPECT_FALSE(shown->property("name").isValid());
    // The single entry is "Last played". Reading the linked snapshot would add its station as a
    // second one.
    EXPECT_EQ(host->bundle().widget("TaveloSmallWidget")->configuration->suggestedEntities().size(), 1u);
}

// The shared container removed and made again (the application's data reset,
// folders above it too): the host watches it again and shows the new snapshot.
TEST(WidgetHostFiles, AContainerRemovedAndMadeAgainIsWatchedAgain) {
    application();
    auto queue = rt::sharedMainQueue();
    // The driver lets Qt's event loop run the main queue, through which the host learns of file
    // changes. It is declared before the host and so outlives it.
    ui::QtMainQueueDriver driver(queue);
    const fs::path dir = scratch("rewatch");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);  // where the plug-in reads
    const fs::path container = foundation::appdirs::sharedContainerDirectory();
    // Fatal on purpose: the loop below deletes this directory and one above it, so it has to be
    // certain that both lie inside the scratch directory.
    ASSERT_EQ(container, dir / "data/tavelo/shared");
    // Makes the folders again on each call, since the loop has just removed them, then puts the
    // file in place in one step so that the host cannot read half of it.
    auto write = [&](const std::string& name) {
        fs::create_directories(container);
        return foundation::writeFileAtomically(container / "homeWidgetSnapshot.json", oneStation(name).encode());
    };
    ASSERT_TRUE(write("First"));
    WidgetPlacements placements(dir / "widgets.json", dir / "entry.desktop", "x");
    const std::string id = placements.add("TaveloSmallWidget", "systemSmall", 0, 0).id;
    auto host = makeHost(placements, container, false);
    ASSERT_TRUE(host);
    host->start();
    // Looks the view up on each call, as a redraw may replace it. The words "no view" keep a
    // missing view apart from the empty state, whose absent name reads as an empty string.
    auto shown = [&] {
        auto* v = view(host->window(id));
        return v ? v->property("name").toString().toStdString() : std::string("no view");
    };
    EXPECT_EQ(shown(), "First");
    // Removes first the container alone, then "data" two levels above it. In the second round the
    // parent folders vanish too, so watching only the container's direct parent would not be
    // enough. The stations are named "After shared" and "After data".
    for (const fs::path& removed : {container, dir / "data"}) {
        const std::string next = "After " + removed.filename().string();
        fs::remove_all(removed);
        // The empty state is awaited before the new file is written. Otherwise the old name's
        // disappearance would go unproven and the two changes could merge into one.
        EXPECT_TRUE(pumpUntil([&] { return shown().empty(); }, 10s)) << "still showing " << shown();
        ASSERT_TRUE(write(next));
        EXPECT_TRUE(pumpUntil([&] { return shown() == next; }, 10s)) << removed << " made again, showing " << shown();
    }
}

// Widgets placed one after another each take a spot of their own on the
// screen, the first in its top right corner: none hides another.
TEST(WidgetHostPlacing, EachNewWidgetTakesAFreeSpot) {
    application();
    const fs::path dir = scratch("placing");
    WidgetPlacements placements(dir / "widgets.json", dir / "entry.desktop", "x");
    auto host = makeHost(placements, foundation::appdirs::sharedContainerDirectory(), false);
    ASSERT_TRUE(host);
    host->start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const char* kinds[] = {"TaveloSmallWidget", "TaveloStationsWidget", "TaveloMediumWidget", "TaveloSmallWidget",
                           "TaveloMediumWidget"};
    std::vector<QRect> shown;
    // The five widgets include repeated kinds, so a free spot cannot simply be a fixed one for
    // each kind.
    for (const char* kind : kinds) {
        ASSERT_TRUE(host->addWidget(kind));
        // The reference is good only until the next addWidget(), which may move the list's
        // contents, so the loop keeps the rectangle and not the placement.
        const auto& p = placements.all().back();
        QQuickWindow* window = host->window(p.id);
        ASSERT_NE(window, nullptr);
        // Combines the stored position with the window's real size: what is saved has to match
        // what fits.
        const QRect rect(p.x, p.y, window->width(), window->height());
        EXPECT_TRUE(area.contains(rect)) << kind;
        for (const QRect& other : shown) EXPECT_FALSE(rect.intersects(other)) << kind << " covers another widget";
        shown.push_back(rect);
    }
    // QRect::right() is left + width - 1. A widget with x = area.right() - 24 - width therefore
    // ends at area.right() - 25, while its top lies 24 below the area's top.
    EXPECT_EQ(shown.front().topRight(), QPoint(area.right() - 25, area.top() + 24));
}

// Stored spots off the screen (it got smaller since): each widget shows whole
// inside it, at the nearest spot.
TEST(WidgetHostPlacing, AStoredSpotOffTheScreenIsShownInside) {
    application();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* kind;
        const char* family;
        QPoint stored;
        QPoint shown;  // from the area's corners; the small widget is 170 square, the medium 364 by 170
    };
    // One past the last pixel, since QRect's right() and bottom() name the last pixel inside. So
    // right - 170 sets the small widget flush with the edge.
    const int right = area.right() + 1, bottom = area.bottom() + 1;
    // The two axes are corrected separately. A medium widget stored at right - 100 would stick out
    // by 264 and moves to right - 364, while its y of 40 stays. The last case already fits and
    // must not move.
    const std::vector<Case> cases = {
        {"TaveloSmallWidget", "systemSmall", {right + 2000, bottom + 1500}, {right - 170, bottom - 170}},
        {"TaveloMediumWidget", "systemMedium", {right - 100, 40}, {right - 364, 40}},
        {"TaveloSmallWidget", "systemSmall", {-500, 60}, {area.left(), 60}},
        {"TaveloStationsWidget", "systemSmall", {80, -90}, {80, area.top()}},
        {"TaveloMediumWidget", "systemMedium", {-20, bottom - 10}, {area.left(), bottom - 170}},
        {"TaveloSmallWidget", "systemSmall", {30, 50}, {30, 50}},
    };
    const fs::path dir = scratch("restoring");
    WidgetPlacements placements(dir / "widgets.json", dir / "entry.desktop", "x");
    // Added in the order of the cases, which lets the loop below pair placement i with case i.
    for (const auto& c : cases) placements.add(c.kind, c.family, c.stored.x(), c.stored.y());
    auto host = makeHost(placements, foundation::appdirs::sharedContainerDirectory(), false);
    ASSERT_TRUE(host);
    host->start();
    ASSERT_EQ(placements.all().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QQuickWindow* window = host->window(placements.all()[i].id);
        ASSERT_NE(window, nullptr);
        // The window's position is what counts here, not the stored spot.
        EXPECT_EQ(window->position(), cases[i].shown) << "stored at " << cases[i].stored.x() << "," << cases[i].stored.y();
        EXPECT_TRUE(area.contains(window->geometry())) << i;
    }
}

// Two screens side by side, a panel along the top of the first: a widget goes
// to the work area of the screen it covers most, or of the nearest.
TEST(WidgetHostPlacing, AWidgetIsKeptInsideTheWorkAreaOfItsScreen) {
    // Each entry is the whole screen followed by its work area. The panel takes the first 30 rows
    // of the first screen, whose work area therefore runs from y 30 to 1080.
    const std::vector<WidgetHost::ScreenArea> screens = {
        {QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)},
        {QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 800)},
    };
    struct Case {
        const char* what;
        QRect widget;
        QPoint kept;
    };
    // Overlap picks the screen: at x 1900 a widget 170 wide has 20 columns on the first and 150 on
    // the second, so it goes to 1920; at 1800 it is 120 to 50, so it goes to 1920 - 170 = 1750.
    // Without overlap distance decides: at 2500, 850 the second screen ends 50 rows above and the
    // first lies 580 columns away, giving y 800 - 170 = 630. A widget too large for the area is
    // set at its top left corner.
    const std::vector<Case> cases = {
        {"inside", {100, 100, 170, 170}, {100, 100}},
        {"over the panel", {100, 0, 170, 170}, {100, 30}},
        {"past the left edge", {-100, 500, 170, 170}, {0, 500}},
        {"past the bottom edge", {700, 1000, 364, 170}, {700, 910}},
        {"mostly on the second screen", {1900, 100, 170, 170}, {1920, 100}},
        {"mostly on the first screen", {1800, 100, 170, 170}, {1750, 100}},
        {"below the first, off both", {1500, 3000, 170, 170}, {1500, 910}},
        {"right of the second, off both", {4000, 300, 170, 170}, {3030, 300}},
        {"below the shorter second, nearer it", {2500, 850, 170, 170}, {2500, 630}},
        {"larger than the work area", {100, 100, 2000, 1200}, {0, 30}},
    };
    for (const auto& c : cases) {
        const QPoint kept = WidgetHost::keptOnScreen(c.widget, screens);
        EXPECT_EQ(kept, c.kept) << c.what << ": " << kept.x() << "," << kept.y();
    }
    EXPECT_EQ(WidgetHost::keptOnScreen(QRect(-50, -50, 170, 170), {}), QPoint(-50, -50)) << "no screen: left as it is";
}

// The gallery in the work area the desktop leaves it: centred, its frame
// included, at the size it asks for where there is room and smaller where not.
TEST(WidgetHostPlacing, TheGalleryLiesWholeInsideTheWorkArea) {
    struct Case {
        const char* what;
        QRect area;
        QSize wanted;
        QMargins frame;  // left, top, right, bottom
        QRect placed;    // frame included
    };
    // The same gallery at two scales: 620 by 520 times 1.5 is 930 by 780.
    const QSize atOneAndAHalf(930, 780), atOne(620, 520);
    // The frame adds 4 to the width and 26 to the height, so 620 by 520 needs 624 by 546 in all.
    const QMargins framed(2, 24, 2, 2);
    // The first case wants 934 by 806 with its frame. The width fits and is centred, (1366 - 934)
    // / 2 = 216; the height is cut to the 737 available and starts at 0. In the fourth both fit: x
    // is (1920 - 624) / 2 = 648 and y is 30 + (1050 - 546) / 2 = 282. An area's own offset is
    // added, as in 1920 + 8 = 1928 for the last.
    const std::vector<Case> cases = {
        {"1366x768 at 1.5, taskbar at the bottom", {0, 0, 1366, 737}, atOneAndAHalf, framed, {216, 0, 934, 737}},
        {"1366x768 at 1.5, taskbar at the top", {0, 31, 1366, 737}, atOneAndAHalf, framed, {216, 31, 934, 737}},
        {"1366x768 at 1.5, taskbar at the left", {48, 0, 1318, 768}, atOneAndAHalf, framed, {240, 0, 934, 768}},
        {"1920x1080, taskbar at the top", {0, 30, 1920, 1050}, atOne, framed, {648, 282, 624, 546}},
        {"1920x1080, taskbar at the left, no frame", {64, 0, 1856, 1080}, atOne, {}, {682, 280, 620, 520}},
        {"800x600, narrower and lower than the gallery", {0, 0, 800, 600}, atOneAndAHalf, framed, {0, 0, 800, 600}},
        {"640x480 beside a larger screen", {1920, 0, 640, 480}, atOne, framed, {1928, 0, 624, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed = WidgetHost::galleryFrameIn(c.area, c.wanted, c.frame);
        EXPECT_EQ(placed, c.placed) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_TRUE(c.area.contains(placed));
    }
}

// Each round handles Qt's events for up to 20 ms and then asks the condition, until it holds or
// the bound has passed. The main queue runs along only while a QtMainQueueDriver exists, so
// callers waiting for the host's work need one.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        },
        bound, 20ms);
}

// A host without widgets, its gallery open.
class WidgetHostGallery : public ::testing::Test {
protected:
    // The order matters: the application before anything of Qt, the driver before the host starts,
    // and the gallery window asked for once showGallery() has been called.
    void SetUp() override {
        application();
        driver = std::make_unique<ui::QtMainQueueDriver>(rt::sharedMainQueue());
        host = makeHost(placements, foundation::appdirs::sharedContainerDirectory(), false);
        ASSERT_TRUE(host);
        host->start();
        host->showGallery();
        gallery = host->galleryWindow();
        ASSERT_NE(gallery, nullptr);
    }

    // Members are destroyed in reverse, so the host goes before the placements it points to, and
    // the driver goes last.
    std::unique_ptr<ui::QtMainQueueDriver> driver;
    // Named after the running test, so the tests of this fixture do not find each other's
    // placements. It has to stand before placements, whose paths are built from it.
    const fs::path dir = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    WidgetPlacements placements{dir / "widgets.json", dir / "entry.desktop", "x"};
    std::unique_ptr<WidgetHost> host;
    QQuickWindow* gallery = nullptr;
};

TEST_F(WidgetHostGallery, ShowsEveryWidgetWithTheSample) {
    QList<QQuickItem*> buttons;
    // A std::function because the walk calls itself, which a plain lambda held in auto cannot do
    // by name.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("playPauseButton")) buttons.push_back(item);
        for (auto* c : item->childItems()) walk(c);
    };
    walk(gallery->contentItem());
    // No snapshot file: the small and medium previews show the playing sample.
    EXPECT_EQ(buttons.size(), 2);
    for (auto* b : buttons) EXPECT_EQ(b->property("glyph").toString(), ui::SymbolMap::glyph("pause.fill"));
    QCoreApplication::processEvents();
    const QImage shot = gallery->grabWindow();
    // QImage::save() does not make missing folders.
    fs::create_directories(TAVELO_SCREENS_DIR);
    EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(TAVELO_SCREENS_DIR) / "gallery@1x.png").string())));
    // A click on a preview places that widget.
    QList<QQuickItem*> cells;
    std::function<void(QQuickItem*)> findCells = [&](QQuickItem* item) {
        // A gallery cell is recognised by having both properties; they come in the order of the
        // widgets, so the third is the medium one.
        if (item->property("previewWidth").isValid() && item->property("title").isValid()) cells.push_back(item);
        for (auto* c : item->childItems()) findCells(c);
    };
    findCells(gallery->contentItem());
    ASSERT_EQ(cells.size(), 3);
    // The click needs window coordinates, hence the mapping from a point 20 pixels inside the
    // cell.
    const QPoint inside = cells[2]->mapToScene(QPointF(20, 20)).toPoint();
    QTest::mouseClick(gallery, Qt::LeftButton, {}, inside);
    // Checked without running events in between: the placement has to be made while the click is
    // handled. The login entry below shows that it was saved too.
    ASSERT_EQ(placements.all().size(), 1u);
    EXPECT_EQ(placements.all()[0].kind, "TaveloMediumWidget");
    EXPECT_TRUE(fs::exists(dir / "entry.desktop"));
}

// By keyboard alone: Tab and the arrows move between the widgets, with a
// visible ring round the one that has the keyboard; Enter or Space places it.
TEST_F(WidgetHostGallery, TheKeyboardMovesBetweenTheWidgetsAndPlacesOne) {
    // Qt Quick gives an item active focus only in an active window; without this the focus checks
    // would find nothing.
    gallery->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(gallery));
    // The previews in their order: small, stations (beside it), medium (below).
    QList<QQuickItem*> previews;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        // Takes the item the cell names as its preview and not the cell, because the preview is
        // what receives the keyboard focus and carries the ring.
        if (item->property("previewWidth").isValid()) previews.push_back(item->property("preview").value<QQuickItem*>());
        for (auto* c : item->childItems()) find(c);
    };
    find(gallery->contentItem());
    ASSERT_EQ(previews.size(), 3);
    // The index of the focused preview, or -1 if the focus is anywhere else.
    const auto focused = [&] { return static_cast<int>(previews.indexOf(gallery->activeFocusItem())); };
    // The ring: the palette's highlight just above the middle of the preview.
    const auto ringShows = [&](QQuickItem* preview) {
        const QImage shot = gallery->grabWindow();
        const QColor ring = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // Two pixels above the top edge, so the point lies outside the preview and hits the ring
        // alone.
        const QPoint edge = preview->mapToScene(QPointF(preview->width() / 2, -2)).toPoint();
        // The grabbed image is in device pixels while item positions are not, so the point is
        // scaled by the image's ratio.
        const QColor c = shot.pixelColor(edge * shot.devicePixelRatio());
        // The three colour differences are added up and may reach 23, which leaves room for
        // blending at the edge.
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 24;
    };

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int focused;          // the preview with the keyboard after the key
        const char* placed;   // the kind placed by the key, if any
    };
    // Each step starts from the focus the one before it left. Left on the first preview and Right
    // on the last stay put, and Up from the medium one returns to the small one, not to the
    // stations. Space, Return and the keypad's Enter each place the focused widget, and the focus
    // stays where it was.
    const std::vector<Step> steps = {
        {Qt::Key_Tab, {}, 0, nullptr},
        {Qt::Key_Left, {}, 0, nullptr},
        {Qt::Key_Right, {}, 1, nullptr},
        {Qt::Key_Down, {}, 2, nullptr},
        {Qt::Key_Right, {}, 2, nullptr},
        {Qt::Key_Up, {}, 0, nullptr},
        {Qt::Key_Tab, {}, 1, nullptr},
        {Qt::Key_Space, {}, 1, "TaveloStationsWidget"},
        {Qt::Key_Tab, {}, 2, nullptr},
        {Qt::Key_Return, {}, 2, "TaveloMediumWidget"},
        {Qt::Key_Backtab, Qt::ShiftModifier, 1, nullptr},
        {Qt::Key_Left, {}, 0, nullptr},
        {Qt::Key_Enter, Qt::KeypadModifier, 0, "TaveloSmallWidget"},
    };
    std::size_t placedCount = 0;
    for (const auto& step : steps) {
        // Puts the key's name into the failure message, since the steps share the checks below.
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
        QTest::keyClick(gallery, step.key, step.modifiers);
        QCoreApplication::processEvents();
        // The offscreen platform activates every window shown, the new widget's too.
        if (step.placed) {
            gallery->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(gallery));
        }
        EXPECT_EQ(focused(), step.focused);
        EXPECT_TRUE(ringShows(previews[step.focused])) << "no focus ring drawn";
        // Looks at the other previews as well: an old ring left standing would otherwise go
        // unnoticed.
        for (int other = 0; other < previews.size(); ++other)
            if (other != step.focused) EXPECT_FALSE(ringShows(previews[other])) << "a ring round preview " << other;
        if (step.placed) ++placedCount;
        // Counted after every step, so a key that only moves the focus must not place anything.
        ASSERT_EQ(placements.all().size(), placedCount);
        if (step.placed) EXPECT_EQ(placements.all().back().kind, step.placed);
    }
}

TEST(WidgetHostProgram, ASecondCallHandsItsWidgetToTheRunningHost) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const fs::path root = scratch("forwarding");
    // All processes below get the same folders, so the placements file written by the first host
    // is the one the later calls have to change.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"QT_QPA_PLATFORM", "offscreen"}, {"HOME", root.string()}, {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_DATA_HOME", (root / "data").string()}, {"XDG_RUNTIME_DIR", root.string()}};
    const fs::path file = root / "config/tavelo/widgets.json";
    ProgramProcess first(TAVELO_WIDGET_HOST_PROGRAM, {"--add", "TaveloSmallWidget"}, root / "first.log", env);
    // The first widget in the file shows that the first host is up. Only then is the second call
    // started, so that it finds a host to hand its widget to.
    ASSERT_TRUE(waitUntil([&] { return fileText(file).find("TaveloSmallWidget") != std::string::npos; }, 20s, 20ms))
        << fileText(root / "first.log");
    ProgramProcess second(TAVELO_WIDGET_HOST_PROGRAM, {"--add", "TaveloMediumWidget"}, root / "second.log", env);
    // The second call has to end by itself with code 0 while the first host goes on running.
    const int status = second.waitForExit(20s);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileText(root / "second.log");
    // The file is polled again because the running host may save shortly after the second process
    // has ended.
    EXPECT_TRUE(waitUntil([&] { return fileText(file).find("TaveloMediumWidget") != std::string::npos; }, 10s, 20ms));
    // An unknown kind must be refused with an error code even though a host is there to take the
    // request.
    ProgramProcess unknown(TAVELO_WIDGET_HOST_PROGRAM, {"--add", "NoSuchWidget"}, root / "third.log", env);
    const int refused = unknown.waitForExit(20s);
    EXPECT_TRUE(refused >= 0 && WIFEXITED(refused) && WEXITSTATUS(refused) != 0);
    EXPECT_TRUE(first.terminate(10s)) << fileText(root / "first.log");
    // Here the Exec line holds the program's full path with links resolved, so the expected text
    // is built from the canonical path.
    EXPECT_NE(fileText(root / "config/autostart/tavelo-widget-host.desktop")
                  .find("Exec=" + fs::canonical(TAVELO_WIDGET_HOST_PROGRAM).string() + "\n"),
              std::string::npos);
}

// The id is left to Station itself; the end-to-end test reads it back from the object to know what
// to look for in the log.
Station favorite(const std::string& name, const std::string& url) {
    Station s;
    s.name = name;
    s.streamURL = url;
    return s;
}

// The way of a click: widget button, session bus, program, loopback stream, and back through the
// snapshot file and the reload signal to a redrawn widget. Each stage is awaited with a bound of
// its own, so a failure tells where the road ends.
TEST(WidgetHostEndToEnd, TheHostShowsTheProgramsSnapshotAndDrivesItsPlayback) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    // The streams have to be up before the program gets its favourites, or the click further down
    // would have nothing to play.
    for (const char* mount : {"/one.mp3", "/two.mp3", "/three.mp3"}) {
        ASSERT_TRUE(rig.feedMp3(mount, 440));
        ASSERT_TRUE(rig.waitForMount(mount));
    }
    const std::vector<Station> favorites = {favorite("Morning Jazz", rig.url("/one.mp3")),
                                            favorite("Second Station", rig.url("/two.mp3")),
                                            favorite("Third Station", rig.url("/three.mp3"))};
    const std::string firstID = favorites[0].id.uuidString();

    // The program's installation; the host of this process reads the same container.
    const ProgramHome home(scratch("program-home"), favorites);
    ::setenv("XDG_DATA_HOME", (home.root / "data").c_str(), 1);
    const fs::path container = foundation::appdirs::sharedContainerDirectory();
    const fs::path log = home.log();
    ProgramProcess program(TAVELO_PROGRAM, {}, log, home.env);
    auto logged = [&](const std::string& text) { return fileText(log).find(text) != std::string::npos; };
    // Both signs are needed: the log line shows that the program has its player ready for the
    // click, the file that the host has something to draw when it starts.
    ASSERT_TRUE(waitUntil([&] { return logged("Registered player view model") && fs::exists(container / "homeWidgetSnapshot.json"); },
                          30s, 50ms))
        << fileText(log);

    application();
    auto queue = rt::sharedMainQueue();
    ui::QtMainQueueDriver driver(queue);
    WidgetPlacements placements(scratch("e2e-host") / "widgets.json", scratch("e2e-host") / "entry.desktop", "x");
    const std::string small = placements.add("TaveloSmallWidget", "systemSmall", 0, 0).id;
    // Placed at x 200, clear of the small widget, which is 170 wide.
    placements.add("TaveloMediumWidget", "systemMedium", 200, 0);
    // The session bus is switched on here, as the click and the reload signal both travel over it.
    auto host = makeHost(placements, container, true);
    ASSERT_TRUE(host);
    host->start();
    QQuickWindow* window = host->window(small);
    ASSERT_NE(window, nullptr);
    // The view is looked up on every call and never kept, because a redraw may put another item in
    // its place.
    auto shown = [&](const char* property) { return view(window) ? view(window)->property(property).toString() : QString(); };
    auto glyph = [&] {
        auto* button = child(view(window), QStringLiteral("playPauseButton"));
        return button ? button->property("glyph").toString() : QString();
    };
    // Nothing played yet: the first quick station, with the play glyph.
    EXPECT_TRUE(pumpUntil([&] { return shown("name") == QStringLiteral("Morning Jazz"); }, 10s)) << shown("name").toStdString();
    EXPECT_EQ(glyph(), ui::SymbolMap::glyph("play.fill"));
    // The button carries its action as text, "toggle:" and the station's id. The same id is looked
    // for in the program's log after the click.
    EXPECT_EQ(child(view(window), QStringLiteral("playPauseButton"))->property("intentValue").toString().toStdString(),
              "toggle:" + firstID);

    // A click on the button plays through the program; the reload signal redraws the pause glyph.
    auto* button = child(view(window), QStringLiteral("playPauseButton"));
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    // Asks the player's status from outside through playerctl, so the proof does not rest on the
    // widget or on the log. The line break belongs to the tool's output.
    EXPECT_TRUE(pumpUntil([&] { return bus.run({"playerctl", "-p", "tavelo", "status"}).output == "Playing\n"; }, 30s))
        << fileText(log);
    EXPECT_TRUE(logged("Widget play/pause -> play id=" + firstID)) << fileText(log);
    // Waits separately from the playback: the glyph changes only after the program has written a
    // new snapshot and the host has drawn it.
    EXPECT_TRUE(pumpUntil([&] { return glyph() == ui::SymbolMap::glyph("pause.fill"); }, 15s));
    EXPECT_TRUE(pumpUntil([&] { return host->reloadSignalCount() > 0; }, 5s)) << "no ReloadAllTimelines arrived";

    // The test's own atomic rewrite redraws through inotify alone.
    auto snapshot = readHomeWidgetSnapshot(container / "homeWidgetSnapshot.json");
    ASSERT_TRUE(snapshot);
    snapshot->current->name = "Renamed By The Test";
    // Both counts are taken before the file is written. A higher drawing count with an unchanged
    // signal count then shows that the file watch alone caused the redraw.
    const auto before = host->renderCount();
    const auto signalsBefore = host->reloadSignalCount();
    ASSERT_TRUE(foundation::writeFileAtomically(container / "homeWidgetSnapshot.json", snapshot->encode()));
    EXPECT_TRUE(pumpUntil([&] { return shown("name") == QStringLiteral("Renamed By The Test"); }, 10s));
    EXPECT_GT(host->renderCount(), before);
    EXPECT_EQ(host->reloadSignalCount(), signalsBefore) << "the redraw came from the program, not from inotify";

    // A click outside the buttons opens "tavelo://open", which the program only logs.
    auto* logo = child(view(window), QStringLiteral("stationLogo"));
    // Thirty pixels under the middle of the logo's lower edge, a spot that belongs to the widget
    // but to none of its buttons.
    const QPoint below = logo->mapToScene(QPointF(logo->width() / 2, logo->height() + 30)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, below);
    EXPECT_TRUE(pumpUntil([&] { return logged("Unsupported tavelo host: open"); }, 10s)) << fileText(log);

    // The host goes while the program, the bus and the driver still exist, so it is taken down
    // with everything it uses in place. The window pointer is not valid after this.
    host.reset();
    EXPECT_TRUE(program.terminate(15s)) << fileText(log);
}

}  // namespace
}  // namespace tavelo::test
