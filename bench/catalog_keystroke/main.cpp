// Keystroke to first result row drawn, debounce included, through the panel's
// real Catalog tab (DesktopShell, MacCatalogView, CatalogListModel,
// CatalogViewModel, CatalogSearchService) over a generated catalog of 50,000
// stations installed where the program keeps its catalog. For each of 120
// station names the tab takes the station's country, the search field is
// emptied, and the first three characters are typed one at a time; each key
// is timed from its key event to the first frame swapped after the list
// changed for that text with row 0 in place. Offscreen with the software scene
// graph unless QT_QPA_PLATFORM says otherwise (under scripts/desktop: a real X
// server). Goal: p99 < 250 ms.
//
//   bench_catalog_keystroke [stations] [names]

#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/catalog/CatalogSearchService.h"
#include "Tavelo/catalog/CatalogViewModel.h"
#include "Tavelo/catalog/views/CatalogListModel.h"
#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/shell/views/DesktopShell.h"
#include "tests/support/CatalogFixture.h"
#include "tests/support/PanelApplication.h"
#include "tests/support/StandInModels.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tavelo;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its own copy, so the caller's order of samples survives the sort. The rank is rounded to
// the nearest index: 360 values at p = 0.99 give 0.99 * 359 + 0.5 = 355.91, so index 355, the
// fifth largest. An empty set gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Runs Qt's loop until done() holds or `bound` passes.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    // The condition is tested before the deadline, so a result that arrives during the last pass
    // still counts. processEvents returns once nothing is pending, which makes this a busy poll:
    // done() is asked again without waiting out the 5 ms.
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Depth-first search that returns the first match, root included, or null. A null root is
// accepted, so callers may ask before the window has loaded its content.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    // Walks the visual children, since an item shown inside another need not be its QObject child.
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// sendEvent delivers at once, so the handlers for press and release have run when this returns,
// and the events can live on the stack. The window passes keys to its active focus item, so the
// target field must hold the focus.
void sendKey(QQuickWindow& window, int code, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&window, &up);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t stationCount = argc > 1 ? std::stoul(argv[1]) : 50'000;
    const std::size_t nameCount = argc > 2 ? std::stoul(argv[2]) : 120;
    const std::string home = test::usePrivateHome("tavelo-keystroke-bench");
    if (home.empty()) return 1;
    // Has to come before the application object, because Qt picks its platform plugin when that is
    // constructed.
    test::drawOffscreenInSoftware();

    const auto stations = test::CatalogFixture::generate({.stations = stationCount, .seed = 18});
    test::CatalogFixture::write(catalogDatabaseURL(), stations);

    test::PanelApplication panel(argc, argv);

    test::StandInModels models;
    CatalogViewModel::Dependencies catalogDeps;
    catalogDeps.searchService = std::make_shared<CatalogSearchService>();
    catalogDeps.userCountryCode = stations.front().countryCode;
    catalogDeps.settings = &models.settings;
    auto catalog = CatalogViewModel::create(std::move(catalogDeps));
    DesktopShell::Options options;
    options.useTray = false;
    // The shell and this function share one view model, which lets the waits below read the query
    // and loading state behind the panel.
    options.catalog = catalog;
    DesktopShell shell(models.favorites, models.player, models.settings, options);
    shell.showPanel();
    auto& window = shell.window();
    window.requestActivate();

    // The tab is found by its title and selected by its own "tab" value, not by its position in
    // the list; -1 means no title matched.
    int catalogTab = -1;
    const QVariantList tabs = shell.controller().tabs();
    for (const QVariant& tab : tabs)
        if (tab.toMap().value(QStringLiteral("title")).toString() == QStringLiteral("Catalog"))
            catalogTab = tab.toMap().value(QStringLiteral("tab")).toInt();
    if (catalogTab < 0) {
        std::fprintf(stderr, "no Catalog tab\n");
        return 1;
    }
    shell.controller().selectTab(catalogTab);
    QQuickItem* search = nullptr;
    QQuickItem* list = nullptr;
    // Both items are looked up afresh on each pass, as they may only come into being while the
    // loop runs. The result is not needed, because the pointers are checked next.
    runUntil([&] {
        search = findItem(window.rootObject(), QStringLiteral("catalogSearch"));
        list = findItem(window.rootObject(), QStringLiteral("catalogList"));
        return search && list && search->isVisible();
    }, std::chrono::seconds(30));
    if (!search || !list) {
        std::fprintf(stderr, "the Catalog tab shows no search field (face %s)\n",
                     window.rootObject() ? "?" : "no root");
        return 1;
    }
    search->forceActiveFocus();

    // Running counters rather than flags: a wait remembers the old value and compares, so nothing
    // has to be reset between keys.
    std::uint64_t frames = 0, listChanges = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    CatalogListModel* listModel = qobject_cast<CatalogListModel*>(list->property("model").value<QObject*>());
    if (!listModel) {
        std::fprintf(stderr, "the list has no catalog model\n");
        return 1;
    }
    QObject::connect(listModel, &CatalogListModel::countChanged, [&] { ++listChanges; });
    // itemAtIndex gives null while the list has no delegate for row 0, so an empty or not yet laid
    // out list does not count as in place.
    const auto rowZero = [&] {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 0));
        return item && item->isVisible() && list->isVisible();
    };
    // Not loading is not enough, since that could still belong to an earlier text; the query must
    // match too.
    const auto settled = [&](const std::string& text) {
        return !catalog->isLoading() && catalog->currentQuery() == text;
    };

    // A fixed seed, so runs with the same station count type the same names in the same order.
    std::mt19937 random(23);
    std::map<std::size_t, std::vector<double>> byLength;
    std::vector<double> all;
    std::size_t unchanged = 0, empty = 0, timedOut = 0;
    for (std::size_t n = 0; n < nameCount; ++n) {
        const auto& s = stations[random() % stations.size()];
        if (catalog->countryFilter() != s.countryCode) catalog->selectCountry(s.countryCode);
        // Selecting everything first lets a single Backspace clear the field, whatever its length.
        QMetaObject::invokeMethod(search, "selectAll");
        sendKey(window, Qt::Key_Backspace, QString());
        if (!runUntil([&] { return settled(""); }, std::chrono::seconds(10))) ++timedOut;
        // The condition never holds, so this always runs the loop for the full 20 ms, and its
        // false result is no timeout.
        runUntil([] { return false; }, std::chrono::milliseconds(20));  // the empty text's list drawn
        std::string typed;
        std::size_t length = 0;
        for (const std::string& character : text::graphemeClusters(s.name)) {
            if (length == 3) break;
            typed += character;
            // A space is typed but neither counted nor timed. For "A Bc" the timed texts are "A",
            // "A B" and "A Bc", with lengths 1, 2 and 3.
            if (character == " ") {
                sendKey(window, Qt::Key_Space, QStringLiteral(" "));
                continue;
            }
            ++length;
            const std::string query(text::trimmedWhitespace(typed));
            // Read before the key is sent, because its handlers run inside sendKey and a change
            // made there would otherwise be missed.
            const std::uint64_t changesBefore = listChanges;
            const auto start = Clock::now();
            sendKey(window, 0, QString::fromStdString(character));
            // Drawn: a frame after the list took this text's rows, with row 0 in place.
            std::uint64_t framesSeen = frames;
            bool drawn = false;
            const bool finished = runUntil([&] {
                // framesSeen moves on even if the list is not ready, so a frame that came too
                // early is used up and another one must follow.
                if (frames != framesSeen) {
                    framesSeen = frames;
                    if (settled(query) && listChanges != changesBefore && rowZero()) drawn = true;
                }
                // Without a drawn frame the wait ends only through the 400 ms rule below. Rows
                // that changed but never show row 0 run into the 10 s bound and count as timed
                // out.
                if (drawn) return true;
                // The same rows as before, or none: nothing new to draw.
                return settled(query) && (listChanges == changesBefore || catalog->stations().empty()) &&
                       Clock::now() - start > std::chrono::milliseconds(400);
            }, std::chrono::seconds(10));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Only drawn keys enter the percentiles. The unchanged and empty ones lasted at least
            // the 400 ms grace period, which says nothing about drawing speed.
            if (!finished) ++timedOut;
            else if (!drawn && catalog->stations().empty()) ++empty;
            else if (!drawn) ++unchanged;
            else {
                byLength[length].push_back(ms);
                all.push_back(ms);
            }
        }
    }
    std::printf("%zu stations, %zu names, debounce %lld ms, platform %s\n", stations.size(), nameCount,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           CatalogViewModel::kDebounceInterval).count()),
                qPrintable(QGuiApplication::platformName()));
    std::printf("%6s %8s %10s %10s %10s\n", "chars", "count", "p50 ms", "p99 ms", "max ms");
    for (const auto& [length, times] : byLength)
        std::printf("%6zu %8zu %10.1f %10.1f %10.1f\n", length, times.size(), percentile(times, 0.5),
                    percentile(times, 0.99), percentile(times, 1.0));
    // Computed from the pooled samples, not averaged from the rows above.
    std::printf("%6s %8zu %10.1f %10.1f %10.1f\n", "all", all.size(), percentile(all, 0.5), percentile(all, 0.99),
                percentile(all, 1.0));
    std::printf("keys whose list did not change: %zu, without results: %zu, timed out: %zu\n", unchanged, empty,
                timedOut);
    std::filesystem::remove_all(home);
    // The exit status reflects only waits for a key or for the emptied field that ran out; the
    // percentiles are printed but do not affect it.
    return timedOut == 0 ? 0 : 1;
}
